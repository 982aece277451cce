#include "platform/fault_injection.h"

#include <atomic>

#include "platform/process_state.h"
#include "platform/thread_census.h"

namespace yxplatform {

namespace {

// The armed allocation fault. Plain atomics with constant initialisation: the allocation hook
// may consult them before any constructor of the process has run. Unlike the event and thread
// faults (in the process-wide block, so every copy of the platform layer sees them) this plan
// acts only where the hook sees the module's allocations: where the module and the program
// share one operator new.
struct FaultPlan {
  std::atomic<uint64_t> allocationCountdown{0};  // 0: no allocation fault armed
  std::atomic<size_t> allocationSize{0};         // 0: allocations of any size count
  std::atomic<const void*> allocationThread{nullptr};  // null: every thread counts
  std::atomic<uint64_t> counted{0};
  std::atomic<uint64_t> struckAllocations{0};
};

constinit FaultPlan plan;

// The calling thread's counting: 0 follows its role, 1 counts, -1 does not.
constinit thread_local int8_t countingScope = 0;
// Its address tells the threads apart without asking the operating system.
constinit thread_local char threadMark = 0;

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
  if (countingScope != 0) return countingScope > 0;
  return CurrentThreadRole() != ThreadRole::kOther;
}

std::atomic<int32_t>& FailingThreads(ThreadRole role) {
  return ProcessState().failingThreads[static_cast<int>(role) % kThreadRoleCount];
}

}  // namespace

void FailEvents(int32_t count) {
  ProcessState().failingEvents.store(count, std::memory_order_release);
}

void FailThreads(ThreadRole role, int32_t count) {
  FailingThreads(role).store(count, std::memory_order_release);
}

void FailAllocation(uint64_t nth, size_t ofSize, bool callerOnly) {
  plan.allocationCountdown.store(0, std::memory_order_release);
  plan.allocationSize.store(ofSize, std::memory_order_release);
  plan.allocationThread.store(callerOnly ? &threadMark : nullptr, std::memory_order_release);
  plan.allocationCountdown.store(nth, std::memory_order_release);
}

void ClearFaults() {
  ProcessStateBlock& state = ProcessState();
  state.failingEvents.store(0, std::memory_order_release);
  for (std::atomic<int32_t>& threads : state.failingThreads) {
    threads.store(0, std::memory_order_release);
  }
  plan.allocationCountdown.store(0, std::memory_order_release);
  plan.allocationSize.store(0, std::memory_order_release);
  plan.allocationThread.store(nullptr, std::memory_order_release);
}

FaultsStruck FaultsSoFar() {
  const ProcessStateBlock& state = ProcessState();
  return {state.struckEvents.load(std::memory_order_acquire),
          state.struckThreads.load(std::memory_order_acquire),
          plan.struckAllocations.load(std::memory_order_acquire)};
}

uint64_t CountedAllocationsSoFar() { return plan.counted.load(std::memory_order_acquire); }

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
  plan.counted.fetch_add(1, std::memory_order_relaxed);
  uint64_t left = plan.allocationCountdown.load(std::memory_order_acquire);
  if (left == 0) return false;
  const size_t only = plan.allocationSize.load(std::memory_order_acquire);
  if (only != 0 && only != size) return false;
  const void* const thread = plan.allocationThread.load(std::memory_order_acquire);
  if (thread != nullptr && thread != &threadMark) return false;
  while (left != 0) {
    // Only the allocation that takes the countdown from 1 to 0 fails.
    if (plan.allocationCountdown.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
      if (left != 1) return false;
      plan.struckAllocations.fetch_add(1, std::memory_order_acq_rel);
      return true;
    }
  }
  return false;
}

CountedAllocations::CountedAllocations() : previous_(countingScope) { countingScope = 1; }
CountedAllocations::~CountedAllocations() { countingScope = previous_; }

UncountedAllocations::UncountedAllocations() : previous_(countingScope) { countingScope = -1; }
UncountedAllocations::~UncountedAllocations() { countingScope = previous_; }

}  // namespace yxplatform
