// The thread base: its loop tests the running flag before every work step, ends with one
// OnBaseThreadDestroy, and DestroyBaseThread returns only after the thread ended.
#include "host/yx_base_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Counts steps; can stop itself after a number of steps by clearing the flag from inside.
class CountingThread : public YXCOMMON::CYXBaseThread {
 public:
  explicit CountingThread(int stopAfter = -1) : stopAfter_(stopAfter) {}
  ~CountingThread() override { DestroyBaseThread(); }

  int32_t OnBaseThreadRun() override {
    EXPECT_LT(destroyed.load(), starts.load()) << "a step ran after OnBaseThreadDestroy";
    const int step = steps.fetch_add(1) + 1;
    if (step == stopAfter_) running.store(0);
    if (slowStep.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
  }
  int32_t OnBaseThreadDestroy() override {
    // The last step is over when this runs; DestroyBaseThread waits for this too.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    destroyed.fetch_add(1);
    return 0;
  }

  // Counts the starts asked for, so that a step can tell it ran after its own thread's end.
  int32_t Start() {
    starts.fetch_add(1);
    return CreateBaseThread();
  }

  std::atomic<int> starts{0};
  std::atomic<int> steps{0};
  std::atomic<int> destroyed{0};
  std::atomic<bool> slowStep{false};

 private:
  const int stopAfter_;
};

void WaitForSteps(const CountingThread& thread, int steps) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (thread.steps.load() < steps && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_GE(thread.steps.load(), steps);
}

TEST(YXBaseThreadTest, RunsUntilDestroyedThenEndsOnce) {
  CountingThread thread;
  ASSERT_NE(thread.Start(), 0);
  EXPECT_EQ(thread.running.load(), 1);
  WaitForSteps(thread, 100);
  thread.DestroyBaseThread();
  // Returned only after the end: OnBaseThreadDestroy is done and no step follows.
  EXPECT_EQ(thread.destroyed.load(), 1);
  EXPECT_EQ(thread.running.load(), 0);
  const int steps = thread.steps.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(thread.steps.load(), steps);
  thread.DestroyBaseThread();  // again: nothing
  EXPECT_EQ(thread.destroyed.load(), 1);
}

TEST(YXBaseThreadTest, ClearingTheFlagStopsBeforeTheNextStep) {
  // Cleared from inside the fifth step: no sixth step, and the thread ends on its own.
  CountingThread selfStopping(/*stopAfter=*/5);
  ASSERT_NE(selfStopping.Start(), 0);
  WaitForSteps(selfStopping, 5);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (selfStopping.destroyed.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(selfStopping.steps.load(), 5);
  EXPECT_EQ(selfStopping.destroyed.load(), 1);
}

TEST(YXBaseThreadTest, FlagClearedFromOutsideDuringAStep) {
  // The way shutdown stops the worker: clear the flag, then wait.
  CountingThread thread;
  thread.slowStep.store(true);
  ASSERT_NE(thread.Start(), 0);
  WaitForSteps(thread, 1);
  thread.running.store(0);
  thread.DestroyBaseThread();
  EXPECT_EQ(thread.destroyed.load(), 1);
  const int steps = thread.steps.load();
  EXPECT_GE(steps, 1);
}

TEST(YXBaseThreadTest, SecondCreateWhileRunningStartsNothing) {
  CountingThread thread;
  ASSERT_NE(thread.Start(), 0);
  EXPECT_EQ(thread.Start(), 0);
  thread.DestroyBaseThread();
  EXPECT_EQ(thread.destroyed.load(), 1);  // one thread, one end
}

TEST(YXBaseThreadTest, RestartsAfterItEnded) {
  CountingThread thread;
  for (int round = 1; round <= 3; ++round) {
    ASSERT_NE(thread.Start(), 0);
    WaitForSteps(thread, round * 10);
    if (round == 2) {
      // Stopped through the flag only: the next start waits for the old thread first.
      thread.running.store(0);
    } else {
      thread.DestroyBaseThread();
    }
  }
  thread.DestroyBaseThread();
  EXPECT_EQ(thread.destroyed.load(), 3);
}

TEST(YXBaseThreadTest, DestroyWithoutStartDoesNothing) {
  CountingThread thread;
  thread.DestroyBaseThread();
  EXPECT_EQ(thread.steps.load(), 0);
  EXPECT_EQ(thread.destroyed.load(), 0);
}

TEST(YXBaseThreadTest, ConcurrentDestroyCallsAllReturnAfterTheEnd) {
  CountingThread thread;
  thread.slowStep.store(true);
  ASSERT_NE(thread.Start(), 0);
  WaitForSteps(thread, 1);
  std::atomic<int> sawEnd{0};
  std::thread a([&] {
    thread.DestroyBaseThread();
    sawEnd.fetch_add(thread.destroyed.load());
  });
  std::thread b([&] {
    thread.DestroyBaseThread();
    sawEnd.fetch_add(thread.destroyed.load());
  });
  a.join();
  b.join();
  EXPECT_EQ(sawEnd.load(), 2);
  EXPECT_EQ(thread.destroyed.load(), 1);
}

}  // namespace
