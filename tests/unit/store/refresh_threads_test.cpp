// The coalesced refreshes: a burst runs at most one refresh and keeps at most one waiting, on one
// thread; the waiting one runs after the running one; closing drops the waiting one and returns
// after the running one; a request that cannot start a thread runs the refreshes itself.
#include "store/refresh_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/manual_reset_event.h"

namespace {

// What a test's refreshes share: a gate the first one waits at, the runs so far, how many ran
// at once at most, and the threads they ran on.
struct Refreshes {
  std::unique_ptr<yxplatform::ManualResetEvent> gate = yxplatform::ManualResetEvent::Create();
  std::unique_ptr<yxplatform::ManualResetEvent> entered = yxplatform::ManualResetEvent::Create();
  std::atomic<int> runs{0};
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
};

uint32_t Refresh(void* parameter) {
  auto* r = static_cast<Refreshes*>(parameter);
  const int now = r->inside.fetch_add(1) + 1;
  int most = r->mostInside.load();
  while (now > most && !r->mostInside.compare_exchange_weak(most, now)) {
  }
  {
    std::lock_guard<std::mutex> guard(r->mutex);
    r->threads.insert(std::this_thread::get_id());
  }
  r->entered->Set();
  r->gate->Wait();
  r->runs.fetch_add(1);
  r->inside.fetch_sub(1);
  return 0;
}

std::unique_ptr<yxplatform::Thread> NoThread(yxplatform::ThreadProc, void*) { return nullptr; }

void WaitUntilIdle(RefreshThreads& threads) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (threads.Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(RefreshThreadsTest, ABurstRunsOneRefreshAndOneMoreOnOneThread) {
  Refreshes r;
  RefreshThreads threads;
  ASSERT_TRUE(threads.Request(&Refresh, &r));
  r.entered->Wait();
  // Requests from several threads while the first refresh is held at the gate.
  std::vector<std::thread> requesters;
  for (int t = 0; t < 4; ++t) {
    requesters.emplace_back([&] {
      for (int i = 0; i < 250; ++i) EXPECT_TRUE(threads.Request(&Refresh, &r));
    });
  }
  for (std::thread& requester : requesters) requester.join();
  EXPECT_TRUE(threads.Waiting());
  r.gate->Set();
  WaitUntilIdle(threads);
  EXPECT_FALSE(threads.Running());
  EXPECT_EQ(r.runs.load(), 2);
  EXPECT_EQ(r.mostInside.load(), 1);
  EXPECT_EQ(r.threads.size(), 1u);
  // A later request starts a burst of its own.
  ASSERT_TRUE(threads.Request(&Refresh, &r));
  WaitUntilIdle(threads);
  EXPECT_EQ(r.runs.load(), 3);
  threads.CloseAndJoin();
}

TEST(RefreshThreadsTest, CloseDropsTheWaitingRefreshAndReturnsAfterTheRunningOne) {
  Refreshes r;
  RefreshThreads threads;
  ASSERT_TRUE(threads.Request(&Refresh, &r));
  r.entered->Wait();
  ASSERT_TRUE(threads.Request(&Refresh, &r));
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    r.gate->Set();
  });
  std::thread secondCloser([&] { threads.CloseAndJoin(); });
  threads.CloseAndJoin();
  EXPECT_EQ(r.runs.load(), 1);
  EXPECT_FALSE(threads.Running());
  secondCloser.join();
  opener.join();
  EXPECT_FALSE(threads.Request(&Refresh, &r));
  EXPECT_EQ(r.runs.load(), 1);
}

TEST(RefreshThreadsTest, NullProcedureIsRefused) {
  RefreshThreads threads;
  EXPECT_FALSE(threads.Request(nullptr, nullptr));
  EXPECT_FALSE(threads.Running());
}

TEST(RefreshThreadsTest, WithoutAThreadTheRequesterRunsTheRefreshItself) {
  Refreshes r;
  r.gate->Set();
  RefreshThreads threads(&NoThread);
  ASSERT_TRUE(threads.Request(&Refresh, &r));
  EXPECT_EQ(r.runs.load(), 1);
  EXPECT_EQ(r.threads.count(std::this_thread::get_id()), 1u);
  EXPECT_FALSE(threads.Running());
}

TEST(RefreshThreadsTest, PauseEndsWhenClosingBegins) {
  RefreshThreads threads;
  EXPECT_TRUE(threads.PauseUnlessClosed(std::chrono::milliseconds(1)));
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    threads.CloseAndJoin();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(threads.PauseUnlessClosed(std::chrono::seconds(30)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  closer.join();
}

TEST(RefreshThreadsTest, RequestsRacingTheCloseRunOrAreRefusedAndNothingOutlivesIt) {
  for (int round = 0; round < 20; ++round) {
    Refreshes r;
    r.gate->Set();
    auto threads = std::make_unique<RefreshThreads>();
    std::atomic<bool> go{false};
    std::vector<std::thread> requesters;
    for (int t = 0; t < 3; ++t) {
      requesters.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 50; ++i) threads->Request(&Refresh, &r);
      });
    }
    go.store(true);
    threads->CloseAndJoin();
    for (std::thread& requester : requesters) requester.join();
    EXPECT_FALSE(threads->Running());
    EXPECT_EQ(r.inside.load(), 0);
    threads.reset();
  }
}

}  // namespace
