#include "fuzz/storm/storm_tasks.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fuzz/storm/storm_checks.h"
#include "fuzz/storm/storm_ledger.h"

namespace storm {
namespace {

// A listener's waits: long enough to tell a call that waits for it from one that takes its
// time on a loaded machine under a sanitizer, short enough that a program whose owner is busy
// elsewhere (in a lookup, in a Finish that waits for this very call) goes on soon.
constexpr auto kOwnerWait = std::chrono::milliseconds(150);
constexpr auto kChannelWait = std::chrono::milliseconds(100);
// The owner in one call that may not wait for a code 2 call, for most of kOwnerWait.
constexpr auto kOwnerStuck = std::chrono::milliseconds(100);

// Work a listener hands to its task's owner: read the answer there.
void ReadOnOwner(TaskSlot& slot) {
  std::lock_guard<std::mutex> guard(slot.use);
  if (slot.gone || slot.task == nullptr) return;
  std::string result;
  CallWatch watch("GetResult", Wait::kNone);
  if (slot.task.load()->GetResult(&result) == 0) {
    slot.world.Answers().CheckFits(slot.index, result.c_str(), "GetResult on the owner");
  }
}

}  // namespace

void TaskSlot::FinishNow() {
  {
    CallWatch watch("Finish", Wait::kCallBack);
    task.load()->Finish();
  }
  finisher.store(std::this_thread::get_id());
  finishReturned.store(true);
}

void Listener::CheckNotFinished(const char* when) {
  TaskSlot& slot = world_.Slot(slot_);
  if (!slot.finishReturned.load()) return;
  if (std::strcmp(when, "ends") == 0 && slot.finisher.load() == std::this_thread::get_id()) return;
  Violation("no listener called after its task's Finish returned",
            "the listener of slot " + std::to_string(slot_) + " " + when +
                " a call after a Finish of its task on another thread returned");
}

int32_t Listener::OnIQTaskEvent(int32_t code, const char* text, int32_t) {
  TaskSlot& slot = world_.Slot(slot_);
  CheckNotFinished("begins");
  if (code == 2) {
    slot.inCallBack.fetch_add(1);
    if (text != nullptr) (void)std::strlen(text);
    world_.Answers().CheckFits(slot_, text, "code 2");
  }
  if (behaviour_.load() & kBlock) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (code == 2) ActInCallBack(text);
  CheckNotFinished("ends");
  if (code == 2) slot.inCallBack.fetch_sub(1);
  if (behaviour_.load() & kThrow) throw std::runtime_error("a neighbour's listener failed");
  return 0;
}

// Acts on its own task from inside its code 2 call: holding `use` if it can be had, or while the
// owner is in Finish (which waits for this call); otherwise the owner is busy and it lets go.
template <typename Act>
void ActOnOwn(TaskSlot& slot, Act act) {
  std::unique_lock<std::mutex> lock(slot.use, std::try_to_lock);
  if (lock.owns_lock() && !slot.gone && slot.task != nullptr) {
    act(true);
    return;
  }
  if (slot.ownerFinishing.load() && slot.task != nullptr) act(false);
}

void Listener::ActInCallBack(const char*) {
  TaskSlot& slot = world_.Slot(slot_);
  if (behaviour_.load() & kWaitChannel) world_.AwaitChannelStep(kChannelWait);
  if ((behaviour_.load() & kWaitOwner) && slot.owner >= 0) {
    if (!world_.RunOnHost(slot.owner, &ReadOnOwner, slot, kOwnerWait)) {
      // The owner did not get to the work: a call it began soon after this wait began, and
      // that may not wait for a code 2 call, is still running.
      const CallState owner = HostCallState(slot.owner);
      // A reply's Send waits for this call as Finish does.
      const bool replySend =
          owner.what != nullptr && std::strcmp(owner.what, "Send") == 0 && slot.replySend.load();
      if (owner.what != nullptr && !owner.mayWaitForCallBack && !replySend &&
          owner.ranFor >= kOwnerStuck) {
        Violation("nothing but Finish, a reply's Send and Dll_Shutdown waits for a code 2 call",
                  std::string("the owner of slot ") + std::to_string(slot_) + " has been in " +
                      owner.what + " for " + std::to_string(owner.ranFor.count()) +
                      " ms while this code 2 call waited for its thread");
      }
    }
  }
  if (behaviour_.load() & kReadResult) {
    ActOnOwn(slot, [&](bool) {
      std::string result;
      CallWatch watch("GetResult", Wait::kNone);
      if (slot.task.load()->GetResult(&result) == 0) world_.Answers().CheckFits(slot_, result.c_str(), "GetResult");
    });
  }
  if (behaviour_.load() & kSwap) {
    ActOnOwn(slot, [&](bool) {
      CallWatch watch("SetListener", Wait::kNone);
      slot.task.load()->SetListener(this == &slot.first ? &slot.second : &slot.first);
    });
  }
  if (behaviour_.load() & kFinishOwn) {
    ActOnOwn(slot, [&](bool holdsUse) {
      // Not while its owner's Send is on its way to the module (a task answered before its
      // first send: one without id is its answer): that Send may begin after the task is gone.
      if (holdsUse && slot.sendPhase.load() == 1) return;
      if (holdsUse) slot.gone = true;
      slot.FinishNow();
    });
  }
  if (behaviour_.load() & kFinishOther) {
    TaskSlot& other = world_.Slot((slot_ + 1) % kSlots);
    std::unique_lock<std::mutex> lock(other.use, std::try_to_lock);
    if (lock.owns_lock() && !other.gone && other.task != nullptr && !other.ownerFinishing.load() &&
        other.inCallBack.load() == 0 && other.sendPhase.load() != 1) {
      other.gone = true;
      other.FinishNow();
    }
  }
}

}  // namespace storm
