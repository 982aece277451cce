/*
 * Turns each call on a task's listener into a timeline record and then runs the script's reactions
 * to that code through the runner. AddReaction appends to a list per code, ClearReactions drops
 * one list or all, and OnIQTaskEvent reads them under the same mutex.
 */
#include "tools/yxprop-host/task_listener.h"

#include <optional>
#include <utility>

#include "platform/fault_injection.h"

namespace yxhosttool {

TaskListener::TaskListener(std::string task, yxharness::Timeline& timeline, ReactionRunner runner)
    : task_(std::move(task)), timeline_(timeline), runner_(std::move(runner)) {}

int32_t TaskListener::OnIQTaskEvent(int32_t code, const char* text, int32_t reserved) {
  // Another module's code: its allocations are not the module's.
  yxplatform::UncountedAllocations otherModule;
  timeline_.Add("listener.OnIQTaskEvent",
                {yxharness::F("task", task_), yxharness::F("code", int64_t{code}),
                 yxharness::F("text", text), yxharness::F("reserved", int64_t{reserved})});
  std::vector<Reaction> reactions;
  {
    // The lock ends with this block, so a reaction that adds or clears reactions on this listener
    // can take the mutex again without deadlock.
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = reactions_.find(code);
    if (found != reactions_.end()) reactions = found->second;
  }
  // A copy: a reaction may change the reactions.
  for (const Reaction& reaction : reactions) {
    // Without a runner the call is still recorded and its reactions are skipped.
    if (runner_) runner_(reaction.origin, reaction.line);
  }
  return 0;
}

void TaskListener::AddReaction(int32_t code, std::string origin, std::string line) {
  std::lock_guard<std::mutex> guard(mutex_);
  reactions_[code].push_back({std::move(origin), std::move(line)});
}

void TaskListener::ClearReactions(std::optional<int32_t> code) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (code) {
    reactions_.erase(*code);
  } else {
    reactions_.clear();
  }
}

bool TaskListener::HasReactions() const {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& [code, list] : reactions_) {
    if (!list.empty()) return true;
  }
  return false;
}

}  // namespace yxhosttool
