// The tracked refresh threads: every started thread has ended when CloseAndJoin returns, a
// start after closing is refused, ended threads are reaped, and starts racing the close are
// either joined or refused, never lost.
#include "store/refresh_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/manual_reset_event.h"

namespace {

// What a test's procedures share: a gate they wait at and a count of those that ran to the end.
struct Gate {
  std::unique_ptr<yxplatform::ManualResetEvent> open = yxplatform::ManualResetEvent::Create();
  std::atomic<int> ended{0};
};

uint32_t WaitAtGate(void* parameter) {
  auto* gate = static_cast<Gate*>(parameter);
  gate->open->Wait();
  gate->ended.fetch_add(1);
  return 0;
}

uint32_t EndAtOnce(void* parameter) {
  static_cast<Gate*>(parameter)->ended.fetch_add(1);
  return 0;
}

// Opens the gate a little later, from a thread of its own.
std::thread OpenLater(Gate& gate) {
  return std::thread([&gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.open->Set();
  });
}

TEST(RefreshThreadsTest, CloseAndJoinReturnsAfterEveryThreadEnded) {
  Gate gate;
  ASSERT_TRUE(gate.open);
  RefreshThreads threads;
  constexpr int kThreads = 8;
  for (int i = 0; i < kThreads; ++i) ASSERT_TRUE(threads.Start(&WaitAtGate, &gate));
  std::thread opener = OpenLater(gate);
  threads.CloseAndJoin();
  EXPECT_EQ(gate.ended.load(), kThreads);
  EXPECT_EQ(threads.Tracked(), 0u);
  opener.join();
}

TEST(RefreshThreadsTest, EveryCallerOfCloseAndJoinWaitsForTheThreads) {
  Gate gate;
  RefreshThreads threads;
  constexpr int kThreads = 4;
  for (int i = 0; i < kThreads; ++i) ASSERT_TRUE(threads.Start(&WaitAtGate, &gate));
  std::atomic<int> seenAtReturn[2] = {-1, -1};
  std::vector<std::thread> closers;
  for (auto& seen : seenAtReturn) {
    closers.emplace_back([&threads, &gate, &seen] {
      threads.CloseAndJoin();
      seen.store(gate.ended.load());
    });
  }
  std::thread opener = OpenLater(gate);
  for (std::thread& closer : closers) closer.join();
  opener.join();
  for (auto& seen : seenAtReturn) EXPECT_EQ(seen.load(), kThreads);
}

TEST(RefreshThreadsTest, StartIsRefusedOnceClosedAndForANullProcedure) {
  Gate gate;
  RefreshThreads threads;
  EXPECT_FALSE(threads.Start(nullptr, &gate));
  threads.CloseAndJoin();
  EXPECT_FALSE(threads.Start(&EndAtOnce, &gate));
  EXPECT_EQ(threads.Tracked(), 0u);
  threads.CloseAndJoin();  // a second close finds nothing to join
  EXPECT_EQ(gate.ended.load(), 0);
}

TEST(RefreshThreadsTest, EndedThreadsAreReapedOnTheNextStart) {
  Gate gate;
  RefreshThreads threads;
  constexpr int kStarts = 200;
  for (int i = 0; i < kStarts; ++i) {
    ASSERT_TRUE(threads.Start(&EndAtOnce, &gate));
    while (gate.ended.load() <= i) std::this_thread::yield();
  }
  // Each start reaped every thread that had ended before it: a few may be ending still.
  EXPECT_LT(threads.Tracked(), 10u);
  threads.CloseAndJoin();
  EXPECT_EQ(gate.ended.load(), kStarts);
}

TEST(RefreshThreadsTest, ThreadsStillRunningAreNotReaped) {
  Gate gate;
  RefreshThreads threads;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(threads.Start(&WaitAtGate, &gate));
  EXPECT_EQ(threads.Tracked(), 5u);
  gate.open->Set();
  threads.CloseAndJoin();
  EXPECT_EQ(gate.ended.load(), 5);
}

// Starters race the close: every start that was accepted has ended by the time CloseAndJoin
// returns, and nothing starts after it.
TEST(RefreshThreadsTest, StartsRacingTheCloseAreJoinedOrRefused) {
  Gate gate;
  gate.open->Set();
  RefreshThreads threads;
  std::atomic<int> accepted{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> starters;
  for (int i = 0; i < 6; ++i) {
    starters.emplace_back([&] {
      while (!stop.load()) {
        if (threads.Start(&EndAtOnce, &gate)) accepted.fetch_add(1);
      }
    });
  }
  while (accepted.load() < 100) std::this_thread::yield();
  threads.CloseAndJoin();
  const int endedAtReturn = gate.ended.load();
  stop.store(true);
  for (std::thread& starter : starters) starter.join();
  EXPECT_EQ(endedAtReturn, accepted.load());
  EXPECT_EQ(gate.ended.load(), accepted.load());
}

TEST(RefreshThreadsTest, DestroyingTheTrackerJoinsItsThreads) {
  Gate gate;
  constexpr int kThreads = 3;
  std::thread opener;
  {
    RefreshThreads threads;
    for (int i = 0; i < kThreads; ++i) ASSERT_TRUE(threads.Start(&WaitAtGate, &gate));
    opener = OpenLater(gate);
  }
  EXPECT_EQ(gate.ended.load(), kThreads);
  opener.join();
}

}  // namespace
