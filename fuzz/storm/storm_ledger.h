// The storm's record of what it told the module and what the module may do with it: the ids
// and targets each task slot has had, and every answer the channel delivered (its id, sender and
// kind), so that a listener or a result read can tell whether an answer fits the task that got it.
//
// One per input; any thread; one mutex guards it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "fuzz/storm/storm_program.h"

namespace storm {

class Ledger {
 public:
  void AddId(int slot, const std::string& id);
  void AddTarget(int slot, Target target);
  // A new answer's serial, recorded with what it carries.
  uint64_t RecordAnswer(const std::string& id, Sender sender, AnswerKind kind);
  // Breaks the invariant unless the answer text `text` (which names its serial) fits `slot`.
  void CheckFits(int slot, const char* text, const char* where);

 private:
  struct Answer {
    std::string id;
    Sender sender;
    AnswerKind kind;
  };
  std::mutex mutex_;
  std::map<int, std::set<std::string>> ids_;
  std::map<int, std::set<Target>> targets_;
  std::map<uint64_t, Answer> answers_;
  uint64_t nextSerial_ = 1;
};

// Whether an answer from `sender` may go to a task addressed to `target` (the signed-in user is
// me@example.com): written out for the storm's fixed addresses, not computed the module's way.
bool Fits(Target target, Sender sender);

}  // namespace storm
