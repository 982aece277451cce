#include "platform/thread_census.h"

#include <atomic>

namespace yxplatform {

namespace {

// Counted when the start is asked for, so that a census taken right after Start already sees the
// thread, and uncounted when the procedure has returned.
std::atomic<int32_t> liveThreads[kThreadRoleCount] = {};

thread_local ThreadRole currentRole = ThreadRole::kOther;

std::atomic<int32_t>& CounterOf(ThreadRole role) {
  return liveThreads[static_cast<int>(role) % kThreadRoleCount];
}

}  // namespace

int32_t LiveThreads(ThreadRole role) { return CounterOf(role).load(std::memory_order_acquire); }

ThreadRole CurrentThreadRole() { return currentRole; }

void CensusThreadStarting(ThreadRole role) {
  CounterOf(role).fetch_add(1, std::memory_order_acq_rel);
}

void CensusThreadNotStarted(ThreadRole role) {
  CounterOf(role).fetch_sub(1, std::memory_order_acq_rel);
}

void CensusEnterThread(ThreadRole role) { currentRole = role; }

void CensusThreadEnded(ThreadRole role) { CounterOf(role).fetch_sub(1, std::memory_order_acq_rel); }

}  // namespace yxplatform
