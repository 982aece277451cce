#include "platform/fault_injection.h"

#include <atomic>

#include "platform/thread_census.h"

namespace yxplatform {

namespace {

// All of the armed faults in one place. Plain atomics with constant initialisation: the
// allocation hook may consult them before any constructor of the process has run.
struct FaultPlan {
  std::atomic<int32_t> events{0};
  std::atomic<int32_t> threads[kThreadRoleCount] = {};
  std::atomic<uint64_t> allocationCountdown{0};  // 0: no allocation fault armed
  std::atomic<size_t> allocationSize{0};         // 0: allocations of any size count
  std::atomic<const void*> allocationThread{nullptr};  // null: every thread counts
  std::atomic<uint64_t> counted{0};
  std::atomic<uint64_t> struckEvents{0};
  std::atomic<uint64_t> struckThreads{0};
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

}  // namespace

void FailEvents(int32_t count) { plan.events.store(count, std::memory_order_release); }

void FailThreads(ThreadRole role, int32_t count) {
  plan.threads[static_cast<int>(role) % kThreadRoleCount].store(count, std::memory_order_release);
}

void FailAllocation(uint64_t nth, size_t ofSize, bool callerOnly) {
  plan.allocationCountdown.store(0, std::memory_order_release);
  plan.allocationSize.store(ofSize, std::memory_order_release);
  plan.allocationThread.store(callerOnly ? &threadMark : nullptr, std::memory_order_release);
  plan.allocationCountdown.store(nth, std::memory_order_release);
}

void ClearFaults() {
  plan.events.store(0, std::memory_order_release);
  for (std::atomic<int32_t>& threads : plan.threads) threads.store(0, std::memory_order_release);
  plan.allocationCountdown.store(0, std::memory_order_release);
  plan.allocationSize.store(0, std::memory_order_release);
  plan.allocationThread.store(nullptr, std::memory_order_release);
}

FaultsStruck FaultsSoFar() {
  return {plan.struckEvents.load(std::memory_order_acquire),
          plan.struckThreads.load(std::memory_order_acquire),
          plan.struckAllocations.load(std::memory_order_acquire)};
}

uint64_t CountedAllocationsSoFar() { return plan.counted.load(std::memory_order_acquire); }

bool EventCreationFails() {
  if (!TakeOne(plan.events)) return false;
  plan.struckEvents.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

bool ThreadStartFails(ThreadRole role) {
  if (!TakeOne(plan.threads[static_cast<int>(role) % kThreadRoleCount])) return false;
  plan.struckThreads.fetch_add(1, std::memory_order_acq_rel);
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
