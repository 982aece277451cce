/*
 * Drives Thread through start, join, destruction and destruction from within, using procedures
 * that block on events so that the test decides when each goes on. The parameter structs live on
 * the test's stack while the started thread uses them, so a test must see the procedure done with
 * its struct before returning.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/manual_reset_event.h"

namespace yxplatform {
namespace {

struct Work {
  std::unique_ptr<ManualResetEvent> release = ManualResetEvent::Create();
  std::atomic<int> runs{0};
  std::atomic<bool> done{false};
};

uint32_t RunWork(void* parameter) {
  auto* work = static_cast<Work*>(parameter);
  work->runs.fetch_add(1);
  work->release->Wait();
  // Leaves a gap after the release in which a Join or destructor that returned too early would
  // still find `done` false.
  SleepMs(20);
  work->done.store(true);
  return 0;
}

TEST(ThreadTest, RunsTheProcedureOnceWithItsParameter) {
  Work work;
  auto thread = Thread::Start(&RunWork, &work);
  ASSERT_NE(thread, nullptr);
  SleepMs(20);
  EXPECT_FALSE(thread->Finished());
  EXPECT_FALSE(work.done.load());
  work.release->Set();
  thread->Join();
  EXPECT_TRUE(work.done.load());
  EXPECT_TRUE(thread->Finished());
  EXPECT_EQ(work.runs.load(), 1);
}

TEST(ThreadTest, JoinIsIdempotentAndMayComeFromSeveralThreads) {
  Work work;
  auto thread = Thread::Start(&RunWork, &work);
  ASSERT_NE(thread, nullptr);
  std::vector<std::thread> joiners;
  std::atomic<int> sawDone{0};
  for (int i = 0; i < 3; ++i) {
    joiners.emplace_back([&] {
      thread->Join();
      if (work.done.load()) sawDone.fetch_add(1);
    });
  }
  SleepMs(20);
  work.release->Set();
  for (auto& joiner : joiners) joiner.join();
  EXPECT_EQ(sawDone.load(), 3);  // every Join returned only after the end
  thread->Join();
  thread->Join();
  EXPECT_TRUE(thread->Finished());
}

TEST(ThreadTest, DestructorWaitsForTheProcedure) {
  Work work;
  auto thread = Thread::Start(&RunWork, &work);
  ASSERT_NE(thread, nullptr);
  // Must come before the reset: the destructor waits for RunWork, which would otherwise stay
  // blocked on `release` and hang the test.
  work.release->Set();
  thread.reset();
  EXPECT_TRUE(work.done.load());
}

TEST(ThreadTest, NoProcedureStartsNoThread) { EXPECT_EQ(Thread::Start(nullptr, nullptr), nullptr); }

struct SelfOwned {
  std::unique_ptr<ManualResetEvent> handedOver = ManualResetEvent::Create();
  std::unique_ptr<ManualResetEvent> destroyed = ManualResetEvent::Create();
  std::unique_ptr<Thread> thread;
};

uint32_t DestroyOwnThread(void* parameter) {
  auto* self = static_cast<SelfOwned*>(parameter);
  // Holds the procedure until the test has stored the Thread in `self->thread`; otherwise the
  // reset could meet an empty pointer or race with that assignment.
  self->handedOver->Wait();
  self->thread.reset();  // neither a wait on itself nor a crash
  self->destroyed->Set();
  return 0;
}

TEST(ThreadTest, ProcedureMayDestroyItsOwnThreadObject) {
  SelfOwned self;
  self.thread = Thread::Start(&DestroyOwnThread, &self);
  ASSERT_NE(self.thread, nullptr);
  self.handedOver->Set();
  // The wait is bounded, so a reset that never returns shows as a failed expectation here.
  EXPECT_EQ(self.destroyed->Wait(30000), WaitResult::kSignaled);
  SleepMs(20);  // the detached thread ends by itself
}

}  // namespace
}  // namespace yxplatform
