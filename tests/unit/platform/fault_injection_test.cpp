// The platform's injected failures and its census of threads: what fails and how often, which
// allocations count, and how the census follows threads of each role.
#include "platform/fault_injection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "harness/doubles/gate.h"
#include "platform/manual_reset_event.h"
#include "platform/thread.h"
#include "platform/thread_census.h"

namespace yxplatform {
namespace {

// Armed faults can outlast the test that armed them, as those set with kEvery do, so they are
// cleared even after a failed assertion.
class FaultInjectionTest : public testing::Test {
 protected:
  void TearDown() override { ClearFaults(); }
};

TEST_F(FaultInjectionTest, EventsFailAsOftenAsArmedAndEveryOneUntilCleared) {
  FailEvents(2);
  EXPECT_EQ(ManualResetEvent::Create(), nullptr);
  EXPECT_EQ(ManualResetEvent::Create(), nullptr);
  EXPECT_NE(ManualResetEvent::Create(), nullptr);
  FailEvents(kEvery);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ManualResetEvent::Create(), nullptr);
  ClearFaults();
  EXPECT_NE(ManualResetEvent::Create(), nullptr);
}

uint32_t Idle(void*) { return 0; }

TEST_F(FaultInjectionTest, ThreadsFailOnlyInTheArmedRole) {
  // The total may already hold failures from earlier tests, so only its growth is checked.
  const uint64_t before = FaultsSoFar().threads;
  FailThreads(ThreadRole::kWorker, kEvery);
  EXPECT_EQ(Thread::Start(ThreadRole::kWorker, &Idle, nullptr), nullptr);
  // A start that failed must leave nothing behind in the census.
  EXPECT_EQ(LiveThreads(ThreadRole::kWorker), 0);
  std::unique_ptr<Thread> refresh = Thread::Start(ThreadRole::kRefresh, &Idle, nullptr);
  ASSERT_NE(refresh, nullptr);
  refresh->Join();
  EXPECT_EQ(FaultsSoFar().threads, before + 1);
}

// Holds its thread at the gate until released, reporting the role the thread sees for itself.
struct HeldThread {
  yxdoubles::Gate gate{true};
  std::atomic<int> role{-1};
};

uint32_t WaitAtGate(void* parameter) {
  auto* held = static_cast<HeldThread*>(parameter);
  // Stored before the gate, from inside the thread, and read by the test after the join.
  held->role = static_cast<int>(CurrentThreadRole());
  held->gate.Pass();
  return 0;
}

TEST_F(FaultInjectionTest, TheCensusCountsARoleFromStartUntilItsProcedureReturned) {
  HeldThread held;
  std::unique_ptr<Thread> thread = Thread::Start(ThreadRole::kRefresh, &WaitAtGate, &held);
  ASSERT_NE(thread, nullptr);
  // The thread counts as soon as Start has returned, and the gate keeps it from ending before this
  // check.
  EXPECT_EQ(LiveThreads(ThreadRole::kRefresh), 1);
  EXPECT_EQ(LiveThreads(ThreadRole::kWorker), 0);
  held.gate.Release();
  thread->Join();
  EXPECT_EQ(LiveThreads(ThreadRole::kRefresh), 0);
  EXPECT_EQ(held.role.load(), static_cast<int>(ThreadRole::kRefresh));
  // The test's own thread has none of the roles used here, so the role belongs to the thread and
  // is not shared.
  EXPECT_EQ(CurrentThreadRole(), ThreadRole::kOther);
}

// AllocationFails as the allocation hook calls it, for `count` allocations of `size`; the
// number of the one that failed (1-based), 0 when none did.
int FailingOneOf(int count, size_t size = 16) {
  int failed = 0;
  for (int i = 1; i <= count; ++i) {
    // AllocationFails is called first, so that later allocations are still made after a failure,
    // but only the first failure is recorded.
    if (AllocationFails(size) && failed == 0) failed = i;
  }
  return failed;
}

TEST_F(FaultInjectionTest, TheNthCountedAllocationFailsOnceAndOnlyCountedOnesCount) {
  struct Case {
    const char* name;
    uint64_t nth;
    // 0 lets every size count; with 24, five allocations of 16 bytes never reach even the first.
    size_t ofSize;
    size_t size;  // of every allocation made
    bool counted;
    int failing;
  } const cases[] = {
      {"first", 1, 0, 16, true, 1},
      {"third", 3, 0, 16, true, 3},
      {"beyond the allocations made", 9, 0, 16, true, 0},
      {"outside a counted scope", 1, 0, 16, false, 0},
      {"of another size", 1, 24, 16, true, 0},
      {"of the size asked for", 2, 24, 24, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailAllocation(c.nth, c.ofSize);
    if (c.counted) {
      CountedAllocations scope;
      EXPECT_EQ(FailingOneOf(5, c.size), c.failing);
    } else {
      EXPECT_EQ(FailingOneOf(5, c.size), c.failing);
    }
    if (c.failing != 0) {
      // Struck once, it is spent.
      CountedAllocations scope;
      EXPECT_EQ(FailingOneOf(5, c.size), 0);
    }
    // Disarms a fault that has not struck, such as the ninth after only five allocations.
    FailAllocation(0);
  }
}

TEST_F(FaultInjectionTest, HostWorkInsideAModuleCallIsNotCountedAndTheCountResumesAfterIt) {
  FailAllocation(2);
  CountedAllocations module;
  EXPECT_FALSE(AllocationFails(8));  // 1
  {
    UncountedAllocations host;
    // Were this one counted it would be the second, and would fail.
    EXPECT_FALSE(AllocationFails(8));
    {
      // The innermost scope decides. The count goes on from 1 instead of starting again, so the
      // next allocation is the second and fails.
      CountedAllocations backIntoTheModule;
      EXPECT_TRUE(AllocationFails(8));  // 2
    }
  }
}

TEST_F(FaultInjectionTest, ThreadsOfARoleCountWithoutScopeAndCallerOnlyKeepsThemOut) {
  // Makes one allocation on a worker thread, which opens no counting scope, and tells whether it
  // failed.
  const auto failsOnWorker = [] {
    std::atomic<bool> failed{false};
    struct Probe {
      std::atomic<bool>* failed;
    } probe{&failed};
    std::unique_ptr<Thread> worker = Thread::Start(
        ThreadRole::kWorker,
        [](void* p) -> uint32_t {
          *static_cast<Probe*>(p)->failed = AllocationFails(8);
          return 0;
        },
        &probe);
    // The thread writes through pointers into this stack frame, so it must end before the lambda
    // returns.
    worker->Join();
    return failed.load();
  };
  FailAllocation(1);
  EXPECT_TRUE(failsOnWorker());
  // The third argument limits the fault to the thread that arms it.
  FailAllocation(1, 0, true);
  EXPECT_FALSE(failsOnWorker());
  // The worker's allocation did not use up the count, so the first one counted on this thread is
  // the one that fails.
  CountedAllocations caller;
  EXPECT_TRUE(AllocationFails(8));
}

}  // namespace
}  // namespace yxplatform
