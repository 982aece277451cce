#include "platform/recursive_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace yxplatform {
namespace {

class Counter {
 public:
  void Add() {
    RecursiveLockGuard outer(lock_);
    AddLocked();
  }
  int Value() {
    RecursiveLockGuard guard(lock_);
    return value_;
  }

 private:
  // Takes the lock again on the same thread, as nested calls of the module do.
  void AddLocked() {
    RecursiveLockGuard inner(lock_);
    int seen = value_;
    std::this_thread::yield();  // widen the window a missing exclusion would leave
    value_ = seen + 1;
  }

  RecursiveLock lock_;
  int value_ YX_GUARDED_BY(lock_) = 0;
};

// Takes `lock` `depth` times over on this thread, one level per call, as nested calls of the
// module do, and runs `atDepth` at the innermost level.
template <typename Inner>
void TakeNested(RecursiveLock& lock, int depth, Inner&& atDepth) {
  RecursiveLockGuard guard(lock);
  if (depth > 1) {
    TakeNested(lock, depth - 1, atDepth);
  } else {
    atDepth();
  }
}

TEST(RecursiveLockTest, SameThreadTakesItAgainAndLeavesItFree) {
  RecursiveLock lock;
  int innermostRuns = 0;
  TakeNested(lock, 5, [&] { ++innermostRuns; });
  EXPECT_EQ(innermostRuns, 1);
  // Every level was left: another thread gets the lock.
  std::atomic<bool> taken{false};
  std::thread other([&] {
    RecursiveLockGuard guard(lock);
    taken.store(true);
  });
  other.join();
  EXPECT_TRUE(taken.load());
}

TEST(RecursiveLockTest, HeldLockKeepsOtherThreadsOutUntilFullyLeft) {
  RecursiveLock lock;
  std::atomic<bool> taken{false};
  std::thread other;
  TakeNested(lock, 1, [&] {
    TakeNested(lock, 2, [&] {
      other = std::thread([&] {
        RecursiveLockGuard guard(lock);
        taken.store(true);
      });
      SleepMs(30);
    });
    // The inner levels are left, the outer one still holds.
    SleepMs(30);
    EXPECT_FALSE(taken.load());
  });
  other.join();
  EXPECT_TRUE(taken.load());
}

TEST(RecursiveLockTest, ExcludesOtherThreads) {
  Counter counter;
  constexpr int kThreads = 8;
  constexpr int kAdds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kAdds; ++i) counter.Add();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter.Value(), kThreads * kAdds);
}

}  // namespace
}  // namespace yxplatform
