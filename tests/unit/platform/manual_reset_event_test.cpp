#include "platform/manual_reset_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/poll.h"

namespace yxplatform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::unique_ptr<ManualResetEvent> MakeEvent(bool initiallySet = false) {
  auto event = ManualResetEvent::Create(initiallySet);
  EXPECT_NE(event, nullptr);
  return event;
}

TEST(ManualResetEventTest, SetBeforeTheWaitIsSeenWhateverTheTimeout) {
  struct Case {
    bool createdSet;
    uint32_t timeoutMs;
  };
  const Case cases[] = {{true, 0},   {true, 10},   {true, ManualResetEvent::kInfinite},
                        {false, 0},  {false, 10},  {false, ManualResetEvent::kInfinite}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "createdSet=" << c.createdSet << " timeout=" << c.timeoutMs);
    auto event = MakeEvent(c.createdSet);
    if (!c.createdSet) {
      ASSERT_TRUE(event->Set());
    }
    EXPECT_TRUE(event->IsSet());
    EXPECT_EQ(event->Wait(c.timeoutMs), WaitResult::kSignaled);
    // Manual reset: waiting does not consume the signal.
    EXPECT_EQ(event->Wait(c.timeoutMs), WaitResult::kSignaled);
    EXPECT_TRUE(event->IsSet());
  }
}

TEST(ManualResetEventTest, UnsetEventTimesOutNoSoonerThanItsBound) {
  auto event = MakeEvent();
  EXPECT_EQ(event->Wait(0), WaitResult::kTimeout);
  const auto start = steady_clock::now();
  EXPECT_EQ(event->Wait(100), WaitResult::kTimeout);
  const auto elapsed = steady_clock::now() - start;
  EXPECT_GE(elapsed, milliseconds(99));
  EXPECT_LT(elapsed, milliseconds(10000));
}

TEST(ManualResetEventTest, ResetMakesWaitsBlockAgain) {
  auto event = MakeEvent(true);
  ASSERT_TRUE(event->Reset());
  EXPECT_FALSE(event->IsSet());
  EXPECT_EQ(event->Wait(0), WaitResult::kTimeout);
  EXPECT_EQ(event->Wait(30), WaitResult::kTimeout);
  ASSERT_TRUE(event->Set());
  EXPECT_EQ(event->Wait(0), WaitResult::kSignaled);
  ASSERT_TRUE(event->Reset());
  ASSERT_TRUE(event->Reset());  // resetting a reset event is harmless
  EXPECT_EQ(event->Wait(0), WaitResult::kTimeout);
}

TEST(ManualResetEventTest, SetReleasesEveryWaiter) {
  struct Case {
    uint32_t timeoutMs;
  };
  const Case cases[] = {{ManualResetEvent::kInfinite}, {60000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "timeout=" << c.timeoutMs);
    auto event = MakeEvent();
    constexpr int kWaiters = 8;
    std::atomic<int> started{0};
    std::vector<WaitResult> results(kWaiters, WaitResult::kFailed);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&, i] {
        started.fetch_add(1);
        results[i] = event->Wait(c.timeoutMs);
      });
    }
    while (started.load() < kWaiters) std::this_thread::yield();
    SleepMs(50);  // let them reach the wait; the outcome must not depend on it
    const auto start = steady_clock::now();
    ASSERT_TRUE(event->Set());
    for (auto& waiter : waiters) waiter.join();
    EXPECT_LT(steady_clock::now() - start, milliseconds(20000));
    for (WaitResult result : results) EXPECT_EQ(result, WaitResult::kSignaled);
  }
}

TEST(ManualResetEventTest, SetDuringABoundedWaitEndsItEarly) {
  auto event = MakeEvent();
  std::thread setter([&] {
    SleepMs(50);
    event->Set();
  });
  const auto start = steady_clock::now();
  EXPECT_EQ(event->Wait(60000), WaitResult::kSignaled);
  EXPECT_LT(steady_clock::now() - start, milliseconds(30000));
  setter.join();
}

// A waiter may free the event as soon as its wait returns; Set must not touch the event after
// that point (the sanitizers see a use after free otherwise).
TEST(ManualResetEventTest, EventMayBeDestroyedAsSoonAsAWaiterReturns) {
  for (int round = 0; round < 200; ++round) {
    auto owned = MakeEvent();
    ManualResetEvent* event = owned.get();
    std::thread waiter([owned = std::move(owned)]() mutable {
      while (owned->Wait(1) != WaitResult::kSignaled) {
      }
      owned.reset();
    });
    event->Set();
    waiter.join();
  }
}

TEST(ManualResetEventTest, ConcurrentSetResetAndWaitStayConsistent) {
  auto event = MakeEvent();
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    for (int i = 0; i < 2000; ++i) {
      event->Set();
      event->Reset();
    }
    event->Set();
    stop.store(true);
  });
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      while (!stop.load()) {
        const WaitResult result = event->Wait(1);
        EXPECT_NE(result, WaitResult::kFailed);
      }
      EXPECT_EQ(event->Wait(ManualResetEvent::kInfinite), WaitResult::kSignaled);
    });
  }
  toggler.join();
  for (auto& waiter : waiters) waiter.join();
}

// A waiter that polls as its PollPolicy says (as the task worker does) polls only while sets come
// soon after its waits begin, and sleeps otherwise: a set that lands as it stops polling and goes
// to sleep, or while it sleeps, must still release it. Gaps below, around and above the poll
// windows, in an order that turns polling on and off.
TEST(ManualResetEventTest, NoSetIsLostWhileTheWaiterSwitchesBetweenPollingAndSleeping) {
  auto event = MakeEvent();
  std::atomic<int> released{0};
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    PollPolicy policy;
    while (!stop.load()) {
      const auto began = steady_clock::now();
      const WaitResult result = event->Wait(ManualResetEvent::kInfinite, policy.Window());
      policy.Record(steady_clock::now() - began, result == WaitResult::kSignaled);
      if (result != WaitResult::kSignaled) continue;
      event->Reset();
      released.fetch_add(1);
    }
  });
  const int gapsUs[] = {0, 1, 3, 5, 6, 7, 30, 45, 50, 55, 70, 200, 2000, 0, 0, 1, 3000, 2, 8};
  const auto setAll = [&] {
    int sets = 0;
    for (int round = 0; round < 40; ++round) {
      for (const int gapUs : gapsUs) {
        const auto until = steady_clock::now() + std::chrono::microseconds(gapUs);
        while (steady_clock::now() < until) {
        }
        event->Set();
        ++sets;
        const auto deadline = steady_clock::now() + std::chrono::seconds(20);
        while (released.load() < sets && steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_EQ(released.load(), sets) << "gap " << gapUs << " us, round " << round;
      }
    }
  };
  setAll();
  stop.store(true);
  event->Set();
  waiter.join();
}

// A bounded wait polls no longer than its bound, and a wait of 0 does not poll at all.
TEST(ManualResetEventTest, PollingStaysWithinTheWaitsBound) {
  auto event = MakeEvent();
  EXPECT_EQ(event->Wait(0, std::chrono::seconds(5)), WaitResult::kTimeout);
  const auto began = steady_clock::now();
  EXPECT_EQ(event->Wait(20, std::chrono::seconds(5)), WaitResult::kTimeout);
  EXPECT_LT(steady_clock::now() - began, std::chrono::seconds(2));
}

}  // namespace
}  // namespace yxplatform
