#include "platform/thread_census.h"

#include <atomic>

#include "platform/process_state.h"
#include "platform/system_thread_id.h"

namespace yxplatform {

namespace {

// Counted when the start is asked for, so that a census taken right after Start already sees the
// thread, and uncounted when the procedure has returned. The counters live in the process-wide
// block: the module starts its threads through its own copy of the platform layer, and a host
// program reads the census through another.
std::atomic<int32_t>& CounterOf(ThreadRole role) {
  return ProcessState().liveThreads[static_cast<int>(role) % kThreadRoleCount];
}

// This copy's answer for the calling thread, kept once it is known.
thread_local ThreadRole currentRole = ThreadRole::kOther;

using RoleSlot = ProcessStateBlock::RoleSlot;

RoleSlot* SlotOf(uint32_t thread) {
  for (RoleSlot& slot : ProcessState().roles) {
    if (slot.thread.load(std::memory_order_acquire) == thread) return &slot;
  }
  return nullptr;
}

}  // namespace

int32_t LiveThreads(ThreadRole role) { return CounterOf(role).load(std::memory_order_acquire); }

ThreadRole CurrentThreadRole() {
  if (currentRole != ThreadRole::kOther) return currentRole;
  // Started through another copy of the platform layer, perhaps: that copy noted the role.
  const RoleSlot* slot = SlotOf(SystemThreadId());
  return slot == nullptr ? ThreadRole::kOther
                         : static_cast<ThreadRole>(slot->role.load(std::memory_order_acquire));
}

void CensusThreadStarting(ThreadRole role) {
  CounterOf(role).fetch_add(1, std::memory_order_acq_rel);
}

void CensusThreadNotStarted(ThreadRole role) {
  CounterOf(role).fetch_sub(1, std::memory_order_acq_rel);
}

void CensusEnterThread(ThreadRole role) {
  currentRole = role;
  if (role == ThreadRole::kOther) return;
  // A full table only means other copies see the thread as kOther.
  const uint32_t thread = SystemThreadId();
  for (RoleSlot& slot : ProcessState().roles) {
    uint32_t free = 0;
    if (slot.thread.compare_exchange_strong(free, thread, std::memory_order_acq_rel)) {
      slot.role.store(static_cast<uint8_t>(role), std::memory_order_release);
      return;
    }
  }
}

void CensusThreadEnded(ThreadRole role) {
  if (role != ThreadRole::kOther) {
    if (RoleSlot* slot = SlotOf(SystemThreadId())) slot->thread.store(0, std::memory_order_release);
  }
  currentRole = ThreadRole::kOther;
  CounterOf(role).fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace yxplatform
