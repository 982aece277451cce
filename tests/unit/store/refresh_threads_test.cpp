// The coalesced refreshes: a burst runs at most one refresh and keeps at most one waiting, on one
// thread; the waiting one runs after the running one; closing drops the waiting one and returns
// after the running one; a request that cannot start a thread runs the refreshes itself. A
// refresh that cannot begin yet is run again after its pause on the burst's thread, dropped when
// closing cuts the pause short, and put off (never waited for) on a requester's thread.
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

RefreshThreads::Clock::duration Refresh(void* parameter) {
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
  return RefreshThreads::Clock::duration::zero();
}

// A refresh that cannot begin its first `refusals` times, each time asking to be run again after
// `notYet`; the threads it was run on.
struct NotYet {
  NotYet(std::chrono::milliseconds notYetFor, int refusing)
      : notYet(notYetFor), refusals(refusing) {}
  std::chrono::milliseconds notYet;
  int refusals;
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::vector<std::thread::id> threads;
};

RefreshThreads::Clock::duration RefreshNotYet(void* parameter) {
  auto* r = static_cast<NotYet*>(parameter);
  {
    std::lock_guard<std::mutex> guard(r->mutex);
    r->threads.push_back(std::this_thread::get_id());
  }
  return r->calls.fetch_add(1) < r->refusals ? RefreshThreads::Clock::duration(r->notYet)
                                             : RefreshThreads::Clock::duration::zero();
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

TEST(RefreshThreadsTest, RefreshThatCannotBeginYetRunsAgainAfterItsPauseOnTheBurstsThread) {
  NotYet r{std::chrono::milliseconds(20), 2};
  RefreshThreads threads;
  ASSERT_TRUE(threads.Request(&RefreshNotYet, &r));
  WaitUntilIdle(threads);
  EXPECT_EQ(r.calls.load(), 3);
  EXPECT_FALSE(threads.Waiting());
  std::lock_guard<std::mutex> guard(r.mutex);
  ASSERT_EQ(r.threads.size(), 3u);
  EXPECT_NE(r.threads[0], std::this_thread::get_id());
  EXPECT_EQ(r.threads[1], r.threads[0]);
  EXPECT_EQ(r.threads[2], r.threads[0]);
}

TEST(RefreshThreadsTest, ClosingCutsThePauseShortAndTheRefreshDoesNotRun) {
  NotYet r{std::chrono::seconds(30), 1};
  RefreshThreads threads;
  ASSERT_TRUE(threads.Request(&RefreshNotYet, &r));
  while (r.calls.load() == 0) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  threads.CloseAndJoin();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // Its pause cut short, the refresh was dropped, not run.
  EXPECT_EQ(r.calls.load(), 1);
  EXPECT_FALSE(threads.Waiting());
}

TEST(RefreshThreadsTest, ClosingWhileARefreshFindsItCannotBeginDropsIt) {
  // The refresh is held inside its first run while closing begins; it then finds it cannot begin.
  struct Held {
    std::unique_ptr<yxplatform::ManualResetEvent> gate = yxplatform::ManualResetEvent::Create();
    std::unique_ptr<yxplatform::ManualResetEvent> entered = yxplatform::ManualResetEvent::Create();
    std::atomic<int> calls{0};
  } held;
  const RefreshThreads::Run run = [](void* parameter) -> RefreshThreads::Clock::duration {
    auto* h = static_cast<Held*>(parameter);
    h->calls.fetch_add(1);
    h->entered->Set();
    h->gate->Wait();
    return std::chrono::seconds(30);
  };
  RefreshThreads threads;
  ASSERT_TRUE(threads.Request(run, &held));
  held.entered->Wait();
  std::thread closer([&] { threads.CloseAndJoin(); });
  while (threads.Request(run, &held)) std::this_thread::yield();  // closing has begun
  held.gate->Set();
  closer.join();
  EXPECT_EQ(held.calls.load(), 1);
  EXPECT_FALSE(threads.Waiting());
}

TEST(RefreshThreadsTest, WithoutAThreadARefreshThatCannotBeginIsPutOffNotWaitedFor) {
  NotYet r(std::chrono::seconds(30), 1);
  RefreshThreads threads(&NoThread);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(threads.Request(&RefreshNotYet, &r));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(r.calls.load(), 1);
  EXPECT_FALSE(threads.Running());
  EXPECT_TRUE(threads.Waiting());
  // Not due yet: nothing runs.
  threads.RunPutOffIfDue(true);
  EXPECT_EQ(r.calls.load(), 1);
}

TEST(RefreshThreadsTest, APutOffRefreshRunsOnceItIsDueWhereItMayRun) {
  NotYet r(std::chrono::milliseconds(20), 1);
  RefreshThreads threads(&NoThread);
  ASSERT_TRUE(threads.Request(&RefreshNotYet, &r));
  ASSERT_EQ(r.calls.load(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  // Due, but no thread can be had and this thread may not run it.
  threads.RunPutOffIfDue(false);
  EXPECT_EQ(r.calls.load(), 1);
  EXPECT_FALSE(threads.Running());
  threads.RunPutOffIfDue(true);
  EXPECT_EQ(r.calls.load(), 2);
  EXPECT_FALSE(threads.Waiting());
  // Nothing is left to run.
  threads.RunPutOffIfDue(true);
  EXPECT_EQ(r.calls.load(), 2);
}

TEST(RefreshThreadsTest, ARequestRunsAPutOffRefreshAtOnceAndClosingDropsOne) {
  NotYet r{std::chrono::seconds(30), 1};
  RefreshThreads threads(&NoThread);
  ASSERT_TRUE(threads.Request(&RefreshNotYet, &r));
  EXPECT_TRUE(threads.Waiting());
  ASSERT_TRUE(threads.Request(&RefreshNotYet, &r));
  EXPECT_EQ(r.calls.load(), 2);
  EXPECT_FALSE(threads.Waiting());
  r.refusals = 3;
  ASSERT_TRUE(threads.Request(&RefreshNotYet, &r));
  EXPECT_TRUE(threads.Waiting());
  threads.CloseAndJoin();
  EXPECT_FALSE(threads.Waiting());
  threads.RunPutOffIfDue(true);
  EXPECT_EQ(r.calls.load(), 3);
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
