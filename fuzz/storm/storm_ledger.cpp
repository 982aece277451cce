/*
 * Remembers which ids and targets each slot has had and which answers were made, and ends the
 * process when a task receives one that does not belong to it. RecordAnswer returns a serial, and
 * CheckFits reads it back from the answer's text to find the record and compare its kind, id and
 * sender with the slot. An answer must therefore be recorded before it is delivered, and the
 * slot's id and target added before the check. One mutex guards all the records.
 */
#include "fuzz/storm/storm_ledger.h"

#include <cstdlib>
#include <cstring>

#include "fuzz/storm/storm_checks.h"

namespace storm {

// Says who may answer for a target: a full user address may answer for the server, for instance,
// but not for the bare user address. Targets without a case accept nobody.
bool Fits(Target target, Sender sender) {
  switch (target) {
    case Target::kServer:
      return sender == Sender::kNone || sender == Sender::kDomain ||
             sender == Sender::kUserBare || sender == Sender::kUserFull;
    case Target::kPeer:
      return sender == Sender::kPeer || sender == Sender::kPeerOtherCase;
    case Target::kUserBare:
      return sender == Sender::kNone || sender == Sender::kUserBare;
    case Target::kOther:
      return sender == Sender::kOther;
    default:
      return false;
  }
}

void Ledger::AddId(int slot, const std::string& id) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Earlier ids stay, so a slot that sends twice may be answered under either.
  ids_[slot].insert(id);
}

void Ledger::AddTarget(int slot, Target target) {
  std::lock_guard<std::mutex> guard(mutex_);
  targets_[slot].insert(target);
}

uint64_t Ledger::RecordAnswer(const std::string& id, Sender sender, AnswerKind kind) {
  std::lock_guard<std::mutex> guard(mutex_);
  const uint64_t serial = nextSerial_++;
  answers_[serial] = Answer{id, sender, kind};
  return serial;
}

void Ledger::CheckFits(int slot, const char* text, const char* where) {
  if (text == nullptr) return;
  const char* mark = std::strstr(text, "n='");
  if (mark == nullptr) return;  // not one of the storm's answers
  // Parsing stops at the closing quote: "n='17'" gives 17.
  const uint64_t serial = std::strtoull(mark + 3, nullptr, 10);
  std::string problem;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto answer = answers_.find(serial);
    if (answer == answers_.end()) {
      problem = "an answer the channel never delivered";
    } else if (answer->second.kind != AnswerKind::kResult &&
               answer->second.kind != AnswerKind::kError &&
               answer->second.kind != AnswerKind::kSet) {
      problem = "an iq of a type no task takes";
    } else if (!ids_[slot].contains(answer->second.id)) {
      problem = "id '" + answer->second.id + "', which the task never had";
    } else {
      bool fits = false;
      // One fitting target is enough; a slot with no targets fits no sender.
      for (Target target : targets_[slot]) fits = fits || Fits(target, answer->second.sender);
      if (!fits) {
        const char* sender = SenderText(answer->second.sender);
        problem = std::string("sender '") + (sender ? sender : "(none)") +
                  "', who may answer none of the task's targets";
      }
    }
  }
  if (problem.empty()) return;
  Violation("each answer reaches only the task it fits",
            std::string(where) + ": slot " + std::to_string(slot) + " got answer " +
                std::to_string(serial) + ": " + problem);
}

}  // namespace storm
