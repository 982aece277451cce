#include "platform/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/condition_variable.h"

namespace yxplatform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// State guarded by one mutex and announced through one condition variable, as the contact
// records and the harness use them.
struct Shared {
  Mutex mutex;
  ConditionVariable changed{&mutex};
  int value YX_GUARDED_BY(mutex) = 0;
};

TEST(MutexTest, TimedWaitEndsAtItsDeadlineNotBeforeAndHoldsTheLockAgain) {
  Shared shared;
  const milliseconds waits[] = {milliseconds(-5), milliseconds(0), milliseconds(1),
                                milliseconds(30)};
  for (const milliseconds wait : waits) {
    SCOPED_TRACE(wait.count());
    MutexLock lock(shared.mutex);
    const auto deadline = Clock::now() + wait;
    bool notified = true;
    // Spurious wake-ups may come; nobody notifies, so the loop ends only at the deadline.
    while (notified) notified = shared.changed.WaitUntil(deadline);
    EXPECT_GE(Clock::now(), deadline);
    shared.mutex.AssertHeld();  // held again, as the record of debug builds says too
    shared.value += 1;          // still held: the analysis and the other threads agree
  }
  MutexLock lock(shared.mutex);
  EXPECT_EQ(shared.value, 4);
}

TEST(MutexTest, NotifyAllReleasesEveryWaiterAndTheLockExcludesWriters) {
  Shared shared;
  constexpr int kWaiters = 4;
  constexpr int kAdds = 2000;
  std::vector<std::thread> threads;
  int released = 0;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&] {
      MutexLock lock(shared.mutex);
      while (shared.value < kWaiters * kAdds) shared.changed.Wait();
      shared.mutex.AssertHeld();
      ++released;  // guarded by the same mutex
    });
  }
  std::vector<std::thread> writers;
  for (int i = 0; i < kWaiters; ++i) {
    writers.emplace_back([&] {
      for (int k = 0; k < kAdds; ++k) {
        MutexLock lock(shared.mutex);
        ++shared.value;
      }
      shared.changed.NotifyAll();
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (std::thread& thread : threads) thread.join();
  MutexLock lock(shared.mutex);
  EXPECT_EQ(shared.value, kWaiters * kAdds);
  EXPECT_EQ(released, kWaiters);
}

TEST(MutexTest, NotifiedWaitReturnsBeforeAFarDeadline) {
  Shared shared;
  std::thread setter([&] {
    std::this_thread::sleep_for(milliseconds(10));
    {
      MutexLock lock(shared.mutex);
      shared.value = 1;
    }
    shared.changed.NotifyOne();
  });
  const auto deadline = Clock::now() + std::chrono::minutes(5);
  {
    MutexLock lock(shared.mutex);
    while (shared.value == 0 && shared.changed.WaitUntil(deadline)) {
    }
    EXPECT_EQ(shared.value, 1);
  }
  EXPECT_LT(Clock::now(), deadline);
  setter.join();
}

#ifndef NDEBUG
// Debug builds check the holder: only the thread that holds the mutex passes, a waiter again
// once its wait has returned (the tests above assert after their waits, too).
TEST(MutexDeathTest, AssertHeldEndsTheProcessForAThreadThatDoesNotHoldTheMutex) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    void (*run)(Shared&);
  };
  const Case cases[] = {
      {"never taken", [](Shared& shared) { shared.mutex.AssertHeld(); }},
      {"taken and let go",
       [](Shared& shared) {
         { MutexLock lock(shared.mutex); }
         shared.mutex.AssertHeld();
       }},
      {"held by another thread",
       [](Shared& shared) {
         MutexLock lock(shared.mutex);
         std::thread other([&] { shared.mutex.AssertHeld(); });
         other.join();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          Shared shared;
          c.run(shared);
        },
        "not held");
  }
}

TEST(MutexTest, AssertHeldPassesForTheHolderAndAWaiterThatWasWoken) {
  Shared shared;
  std::thread holder([&] {
    MutexLock lock(shared.mutex);
    shared.value = 1;
    shared.mutex.AssertHeld();
    shared.changed.NotifyAll();
  });
  {
    MutexLock lock(shared.mutex);
    while (shared.value == 0) shared.changed.Wait();
    shared.mutex.AssertHeld();
  }
  holder.join();
}
#endif

}  // namespace
}  // namespace yxplatform
