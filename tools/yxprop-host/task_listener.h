// The listener a session attaches to an IQ task: every call it receives becomes one
// listener.OnIQTaskEvent record (task, code, text) on the harness's timeline, and then the
// reactions the script gave for that code run, in order, on the thread that called it: the
// caller's for codes 0 and 1, the module's worker for code 2 (with whatever the module holds
// there), as another module's listener would act.
//
// Owned by the session's task table and kept until the session ends, so that the module may call
// it up to the task's Finish (and a little after, on its worker). Reactions are set from the
// session's thread while the module may be calling: one mutex guards them, never held while a
// reaction runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "harness/timeline.h"
#include "yxprop/iiqtaskevent.h"

namespace yxhosttool {

// Runs one reaction (a command line) on the calling thread; `origin` names it in messages.
using ReactionRunner = std::function<void(const std::string& origin, const std::string& line)>;

class TaskListener final : public IIQTaskEvent {
 public:
  TaskListener(std::string task, yxharness::Timeline& timeline, ReactionRunner runner);
  ~TaskListener() = default;
  TaskListener(const TaskListener&) = delete;
  TaskListener& operator=(const TaskListener&) = delete;

  int32_t OnIQTaskEvent(int32_t code, const char* text, int32_t reserved) override;

  // Adds a reaction to `code`; `origin` is the script line that gave it.
  void AddReaction(int32_t code, std::string origin, std::string line);
  // Takes the reactions to `code` away (every code with nullopt).
  void ClearReactions(std::optional<int32_t> code);
  bool HasReactions() const;

 private:
  struct Reaction {
    std::string origin;
    std::string line;
  };

  const std::string task_;
  yxharness::Timeline& timeline_;
  const ReactionRunner runner_;
  mutable std::mutex mutex_;
  std::map<int32_t, std::vector<Reaction>> reactions_;
};

}  // namespace yxhosttool
