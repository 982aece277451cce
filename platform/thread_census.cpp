#include "platform/thread_census.h"

#include <atomic>

#include "platform/process_state.h"

namespace yxplatform {

namespace {

// Counted when the start is asked for, so that a census taken right after Start already sees the
// thread, and uncounted when the procedure has returned. The counters live in the process-wide
// block: the module starts its threads through its own copy of the platform layer, and a host
// program reads the census through another. So does the role of the running thread (its marks).
std::atomic<int32_t>& CounterOf(ThreadRole role) {
  return ProcessState().liveThreads[static_cast<int>(role) % kThreadRoleCount];
}

void NoteRole(ThreadRole role) {
  ThreadMarks marks = CurrentThreadMarks();
  marks.role = role;
  SetCurrentThreadMarks(marks);
}

}  // namespace

int32_t LiveThreads(ThreadRole role) { return CounterOf(role).load(std::memory_order_acquire); }

ThreadRole CurrentThreadRole() { return CurrentThreadMarks().role; }

void CensusThreadStarting(ThreadRole role) {
  CounterOf(role).fetch_add(1, std::memory_order_acq_rel);
}

void CensusThreadNotStarted(ThreadRole role) {
  CounterOf(role).fetch_sub(1, std::memory_order_acq_rel);
}

void CensusEnterThread(ThreadRole role) { NoteRole(role); }

void CensusThreadEnded(ThreadRole role) {
  NoteRole(ThreadRole::kOther);
  CounterOf(role).fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace yxplatform
