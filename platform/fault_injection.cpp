#include "platform/fault_injection.h"

#include <atomic>

#include "platform/process_state.h"
#include "platform/system_thread_id.h"

namespace yxplatform {

namespace {

// Every armed fault lives in the process-wide block, so that whichever copy of the platform
// layer asks (the module's operator new on Windows, the backends of any DLL) sees what the
// host application armed through its own copy. The block is valid from the first allocation of
// the process on.

// Takes one failure off an armed count: kEvery stays armed, a positive count goes down to 0.
bool TakeOne(std::atomic<int32_t>& armed) {
  int32_t left = armed.load(std::memory_order_acquire);
  while (left != 0) {
    const int32_t next = left == kEvery ? kEvery : left - 1;
    if (armed.compare_exchange_weak(left, next, std::memory_order_acq_rel)) return true;
  }
  return false;
}

bool ThisThreadCounts() {
  const ThreadMarks marks = CurrentThreadMarks();
  if (marks.counting != 0) return marks.counting > 0;
  return marks.role != ThreadRole::kOther;
}

std::atomic<int32_t>& FailingThreads(ThreadRole role) {
  return ProcessState().failingThreads[static_cast<int>(role) % kThreadRoleCount];
}

int8_t SwapCounting(int8_t counting) {
  ThreadMarks marks = CurrentThreadMarks();
  const int8_t previous = marks.counting;
  marks.counting = counting;
  SetCurrentThreadMarks(marks);
  return previous;
}

}  // namespace

void FailEvents(int32_t count) {
  ProcessState().failingEvents.store(count, std::memory_order_release);
}

void FailThreads(ThreadRole role, int32_t count) {
  FailingThreads(role).store(count, std::memory_order_release);
}

void FailAllocation(uint64_t nth, size_t ofSize, bool callerOnly) {
  ProcessStateBlock& state = ProcessState();
  state.allocationCountdown.store(0, std::memory_order_release);
  state.allocationSize.store(ofSize, std::memory_order_release);
  state.allocationThread.store(callerOnly ? SystemThreadId() : 0, std::memory_order_release);
  state.allocationCountdown.store(nth, std::memory_order_release);
}

void ClearFaults() {
  ProcessStateBlock& state = ProcessState();
  state.failingEvents.store(0, std::memory_order_release);
  for (std::atomic<int32_t>& threads : state.failingThreads) {
    threads.store(0, std::memory_order_release);
  }
  state.allocationCountdown.store(0, std::memory_order_release);
  state.allocationSize.store(0, std::memory_order_release);
  state.allocationThread.store(0, std::memory_order_release);
}

FaultsStruck FaultsSoFar() {
  const ProcessStateBlock& state = ProcessState();
  return {state.struckEvents.load(std::memory_order_acquire),
          state.struckThreads.load(std::memory_order_acquire),
          state.struckAllocations.load(std::memory_order_acquire)};
}

uint64_t CountedAllocationsSoFar() {
  return ProcessState().countedAllocations.load(std::memory_order_acquire);
}

bool EventCreationFails() {
  ProcessStateBlock& state = ProcessState();
  if (!TakeOne(state.failingEvents)) return false;
  state.struckEvents.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

bool ThreadStartFails(ThreadRole role) {
  if (!TakeOne(FailingThreads(role))) return false;
  ProcessState().struckThreads.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

bool AllocationFails(size_t size) {
  if (!ThisThreadCounts()) return false;
  ProcessStateBlock& state = ProcessState();
  state.countedAllocations.fetch_add(1, std::memory_order_relaxed);
  uint64_t left = state.allocationCountdown.load(std::memory_order_acquire);
  if (left == 0) return false;
  const size_t only = state.allocationSize.load(std::memory_order_acquire);
  if (only != 0 && only != size) return false;
  const uint32_t thread = state.allocationThread.load(std::memory_order_acquire);
  if (thread != 0 && thread != SystemThreadId()) return false;
  while (left != 0) {
    // Only the allocation that takes the countdown from 1 to 0 fails.
    if (state.allocationCountdown.compare_exchange_weak(left, left - 1,
                                                        std::memory_order_acq_rel)) {
      if (left != 1) return false;
      state.struckAllocations.fetch_add(1, std::memory_order_acq_rel);
      return true;
    }
  }
  return false;
}

CountedAllocations::CountedAllocations() : previous_(SwapCounting(1)) {}
CountedAllocations::~CountedAllocations() { SwapCounting(previous_); }

UncountedAllocations::UncountedAllocations() : previous_(SwapCounting(-1)) {}
UncountedAllocations::~UncountedAllocations() { SwapCounting(previous_); }

}  // namespace yxplatform
