// The manager with real threads: its worker, answers arriving on another thread (even before
// the send has returned), and many callers creating, sending and finishing tasks at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/doubles/gate.h"
#include "platform/clock.h"
#include "platform/schedule_perturbation.h"
#include "unit/tasks/task_test_support.h"

namespace tasktest {
namespace {

using TaskThreadsTest = TaskManagerFixture;

// Polls `done` generously; true once it held.
template <typename Done>
bool Eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    yxplatform::SleepMs(2);
  }
  return true;
}

TEST_F(TaskThreadsTest, WorkerCallsBackOnItsOwnThreadAndDeletesFinishedTasks) {
  StartWorker();
  RecordingListener listener;
  std::atomic<bool> onTestThread{false};
  const std::thread::id testThread = std::this_thread::get_id();
  listener.React([&](int32_t code, const char*) {
    if (code == 2 && std::this_thread::get_id() == testThread) onTestThread = true;
  });
  IYXIQTask* task = SentRequest("", &listener);
  const std::string answer = Answer("result", LastId());
  ASSERT_EQ(Match(answer), 1);
  ASSERT_TRUE(listener.WaitFor(2, 1));
  EXPECT_FALSE(onTestThread.load());
  EXPECT_EQ(listener.Calls()[2].text, answer);
  task->Finish();
  EXPECT_TRUE(Eventually([&] { return manager_->TaskCount() == 0; }));
}

TEST_F(TaskThreadsTest, StopsWithTasksQueuedAndClearDeletesThem) {
  StartWorker();
  RecordingListener listener;
  for (int i = 0; i < 5; ++i) {
    SentRequest("", &listener);
    Match(Answer("result", LastId()));
  }
  StopWorker();
  manager_->ClearTasks();
  EXPECT_EQ(manager_->TaskCount(), 0u);
}

TEST_F(TaskThreadsTest, AnswerArrivingBeforeSendReturnsIsTaken) {
  // The server is quick: its answer comes on another thread while SendQuery is still running.
  std::atomic<int32_t> matched{0};
  std::thread answerer;
  channel_.OnSent([&](const SentIq& sent) {
    const std::string answer = Answer("result", sent.SentId());
    answerer = std::thread([this, answer, &matched] { matched = Match(answer); });
    yxplatform::SleepMs(50);  // gives the answer every chance to overtake the send
  });
  IYXIQTask* task = SentRequest();
  answerer.join();
  EXPECT_EQ(matched.load(), 1);
  EXPECT_TRUE(task->HasResult());
}

TEST_F(TaskThreadsTest, QuickAnswerIsCalledBackOnlyAfterSendHasReturned) {
  StartWorker();
  RecordingListener listener;
  IYXIQTask* task = NewTask();
  std::thread answerer;
  channel_.OnSent([&](const SentIq& sent) {
    const std::string answer = Answer("result", sent.SentId());
    answerer = std::thread([this, answer] { Match(answer); });
  });
  listener.React([&](int32_t code, const char*) {
    // A slow code 1 call leaves the worker every chance to come first; the listener finishes
    // the task on its answer, which must not delete it under the running Send.
    if (code == 1) yxplatform::SleepMs(50);
    if (code == 2) task->Finish();
  });
  task->SetListener(&listener);
  task->SetQuery("get", "yx:a", &empty_, &empty_);
  ASSERT_EQ(task->Send(), 0);
  answerer.join();
  ASSERT_TRUE(listener.WaitFor(2, 1));
  EXPECT_EQ(listener.Codes(), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_TRUE(Eventually([&] {
    manager_->WakeEvent()->Set();
    return manager_->TaskCount() == 0;
  }));
}

TEST_F(TaskThreadsTest, AnswerTakenWhileAPassCallsAListenerIsCalledBackWithoutAnotherWakeUp) {
  // The pass leaves the lock for the listener of `later`; meanwhile an answer for `earlier`,
  // which the pass has walked by already, comes in on this thread. The reset at the end of the
  // pass must not swallow its wake-up.
  StartWorker();
  RecordingListener earlierListener, laterListener;
  IYXIQTask* earlier = SentRequest("", &earlierListener);
  const std::string earlierId = LastId();
  IYXIQTask* later = SentRequest("", &laterListener);
  const std::string laterId = LastId();
  yxdoubles::Gate inCall(true);
  laterListener.React([&](int32_t code, const char*) {
    if (code != 2 || inCall.Entered() > 0) return;
    inCall.Pass();
  });
  ASSERT_EQ(Match(Answer("result", laterId)), 1);
  ASSERT_TRUE(inCall.WaitEntered());
  ASSERT_EQ(Match(Answer("result", earlierId)), 1);
  inCall.Release();
  EXPECT_TRUE(earlierListener.WaitFor(2, 1));
  earlier->Finish();
  later->Finish();
}

// A code 0 or code 1 call that runs on one thread while another thread finishes the task: Finish
// returns only once that call has returned, so the listener may be destroyed then.
TEST_F(TaskThreadsTest, FinishWaitsForACodeZeroOrOneCallRunningOnAnotherThread) {
  for (const int32_t code : {kIQTaskQuerySet, kIQTaskSent}) {
    SCOPED_TRACE(code);
    yxdoubles::Gate gate(true);
    std::atomic<bool> callEnded{false};
    RecordingListener listener;
    listener.React([&](int32_t got, const char*) {
      if (got != code) return;
      gate.Pass();
      callEnded = true;
    });
    IYXIQTask* task = NewTask();
    task->SetListener(&listener);
    std::thread caller([&] {
      task->SetQuery("get", "yx:a", &empty_, &empty_);
      if (code == kIQTaskSent) task->Send();
    });
    ASSERT_TRUE(gate.WaitEntered());
    std::atomic<bool> endedWhenFinished{false};
    std::thread finisher([&] {
      task->Finish();
      endedWhenFinished = callEnded.load();
    });
    yxplatform::SleepMs(50);  // the Finish is under way, or has (wrongly) returned
    gate.Release();
    finisher.join();
    caller.join();
    EXPECT_TRUE(endedWhenFinished.load()) << "Finish returned while the listener ran";
  }
}

// The owner's thread, held at the first meeting point it reaches inside the operation it calls
// once armed (for Finish: the manager's lock, about to be taken): the operation has begun.
std::atomic<std::thread::id> heldThread{};
std::atomic<bool> ownerInside{false};
std::atomic<bool> releaseOwner{false};

void HoldTheOwner(yxplatform::SchedulePoint) {
  if (std::this_thread::get_id() != heldThread.load() || ownerInside.exchange(true)) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!releaseOwner.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The owner's Finish has begun when the listener, inside its code 2 call, finishes the task
// itself and returns: the task must outlive the owner's Finish, which the contract calls safe.
TEST_F(TaskThreadsTest, FinishThatHasBegunOutlivesTheListenerFinishingTheTaskFromItsCall) {
  StartWorker();
  heldThread = std::thread::id{};
  ownerInside = false;
  releaseOwner = false;
  std::atomic<bool> listenerFinished{false};
  IYXIQTask* task = nullptr;
  RecordingListener listener;
  listener.React([&](int32_t code, const char*) {
    if (code != 2 || listenerFinished.load()) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ownerInside.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    task->Finish();
    listenerFinished = true;
  });
  IYXIQTask* other = SentRequest();
  const std::string otherAnswer = Answer("result", LastId());
  task = SentRequest("", &listener);
  ASSERT_EQ(Match(Answer("result", LastId())), 1);
  yxplatform::SetSchedulePointHook(&HoldTheOwner);
  std::thread owner([&] {
    heldThread = std::this_thread::get_id();
    task->Finish();
  });
  ASSERT_TRUE(Eventually([&] { return listenerFinished.load(); }));
  // An answer for the other task wakes the worker for a pass, which deletes finished tasks.
  ASSERT_EQ(Match(otherAnswer), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (manager_->TaskCount() == 2 && std::chrono::steady_clock::now() < deadline) {
    yxplatform::SleepMs(2);
  }
  EXPECT_EQ(manager_->TaskCount(), 2u) << "the task was deleted while its owner's Finish ran";
  releaseOwner = true;
  owner.join();
  yxplatform::SetSchedulePointHook(nullptr);
  other->Finish();
  EXPECT_TRUE(Eventually([&] { return manager_->TaskCount() == 0; }));
}

// Finish on the owner's thread while answers keep waking the worker: whenever Finish returns, no
// code 2 call of the task runs and none begins afterwards, also one that the worker began while
// Finish was under way.
TEST_F(TaskThreadsTest, NoCodeTwoCallRunsOrBeginsOnceFinishReturned) {
  StartWorker();
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> inCall{0};
    std::atomic<bool> finished{false};
    std::atomic<int> late{0};
    RecordingListener listener;
    listener.React([&](int32_t code, const char*) {
      if (code != 2) return;
      if (finished.load()) ++late;
      ++inCall;
      std::this_thread::yield();
      --inCall;
    });
    IYXIQTask* task = SentRequest("", &listener);
    const std::string answer = Answer("result", LastId());
    std::atomic<bool> stop{false};
    std::thread answerer([&] {
      while (!stop.load()) Match(answer);
    });
    while (listener.Count(2) < static_cast<size_t>(round % 3)) std::this_thread::yield();
    task->Finish();
    finished = true;
    if (inCall.load() != 0) ++late;
    stop = true;
    answerer.join();
    ASSERT_EQ(late.load(), 0) << "round " << round;
  }
}

// Runs `body` on a thread of its own; a body that has not returned within ten seconds is taken
// for a deadlock, which ends the program (the stuck thread cannot be joined).
template <typename Body>
void WithinTenSeconds(Body body) {
  yxdoubles::Gate done;
  std::thread runner([&] {
    body();
    done.Pass();
  });
  if (!done.WaitEntered(1, std::chrono::seconds(10))) {
    std::fprintf(stderr, "deadlock: the body did not return within ten seconds\n");
    std::abort();
  }
  runner.join();
}

TEST_F(TaskThreadsTest, AnswerDeliveredInsideSendQueryOnTheSendingThreadDoesNotWaitForItself) {
  // A channel that hands back an answer on the sending thread, before SendQuery returned: its id
  // is not filed yet, and the only send it could wait for is its own caller's.
  std::atomic<int32_t> matched{0};
  channel_.OnSent([&](const SentIq& sent) { matched = Match(Answer("result", sent.SentId())); });
  IYXIQTask* task = nullptr;
  WithinTenSeconds([&] { task = SentRequest(); });
  EXPECT_EQ(matched.load(), -1);
  EXPECT_FALSE(task->HasResult());
}

TEST_F(TaskThreadsTest, AnswerWaitsOnlyForSendsThatBeganBeforeIt) {
  // A send is under way when an answer nobody takes arrives: the match waits for it. A send that
  // begins after the answer arrived cannot carry its id, and the match does not wait for it.
  yxdoubles::Gate firstSend(true), secondSend(true), matchDone;
  std::atomic<int> sends{0};
  channel_.OnSent([&](const SentIq&) {
    // The later send is held far longer than the test waits for the match.
    if (++sends == 1) {
      firstSend.Pass(std::chrono::seconds(60));
    } else {
      secondSend.Pass(std::chrono::seconds(60));
    }
  });
  std::thread first([&] { SentRequest("peer@example.com/a"); });
  ASSERT_TRUE(firstSend.WaitEntered());
  std::atomic<int32_t> matched{0};
  std::thread answer([&] {
    matched = Match(Answer("result", "nobody"));
    matchDone.Pass();
  });
  yxplatform::SleepMs(250);  // the match has begun and waits for the first send
  std::thread second([&] { SentRequest("peer@example.com/b"); });
  ASSERT_TRUE(secondSend.WaitEntered());
  firstSend.Release();
  EXPECT_TRUE(matchDone.WaitEntered(1, std::chrono::seconds(5))) << "waited for the later send";
  secondSend.Release();
  first.join();
  second.join();
  answer.join();
  EXPECT_EQ(matched.load(), -1);
}

// Answers every request twice (the second replacing the first), from a thread of its own, and
// sprinkles answers that belong to nobody.
class Responder {
 public:
  explicit Responder(CYXIQTaskManager& manager) : manager_(manager) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Responder() { Stop(); }

  void Queue(const SentIq& sent) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.push_back(sent);
    }
    changed_.notify_one();
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    int n = 0;
    for (;;) {
      SentIq sent;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) return;
        sent = pending_.front();
        pending_.pop_front();
      }
      if (sent.op == yxdoubles::ChannelOp::kSendQueryWithId) continue;  // replies expect nothing
      manager_.MatchAnswer(Answer("result", sent.SentId(), sent.to.value_or(""), "<first/>").c_str());
      manager_.MatchAnswer(Answer("result", sent.SentId(), sent.to.value_or(""), "<second/>").c_str());
      // Answers that fit nobody: an unknown id, and no id from a stranger (which looks at every
      // task not yet sent, while their callers fill them in).
      if (++n % 3 == 0) manager_.MatchAnswer(Answer("result", "nobody", sent.to.value_or("")).c_str());
      manager_.MatchAnswer(Answer("result", std::nullopt, "mallory@example.com").c_str());
    }
  }

  CYXIQTaskManager& manager_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<SentIq> pending_;
  bool stopping_ = false;
  std::thread thread_;
};

// Finishes its task from inside the code 2 call that carries the second answer.
class FinishOnSecondAnswerListener final : public IIQTaskEvent {
 public:
  int32_t OnIQTaskEvent(int32_t code, const char* text, int32_t) override {
    if (code != 2 || task == nullptr) return 0;
    if (std::string(text).find("<second/>") == std::string::npos) return 0;
    IYXIQTask* const mine = task;
    task = nullptr;
    mine->Finish();
    done.store(true);
    return 0;
  }
  IYXIQTask* task = nullptr;  // only the worker touches it once the task is sent
  std::atomic<bool> done{false};
};

TEST_F(TaskThreadsTest, ManyCallersCreateSendAndFinishWhileAnswersArrive) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 60;
  Responder responder(*manager_);
  channel_.OnSent([&](const SentIq& sent) { responder.Queue(sent); });
  StartWorker();

  std::atomic<int> wrongAnswers{0};
  std::vector<std::vector<std::unique_ptr<FinishOnSecondAnswerListener>>> listeners(kThreads);
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      const std::string peer = "peer" + std::to_string(t) + "@example.com/r";
      for (int round = 0; round < kRounds; ++round) {
        IYXIQTask* task = nullptr;
        if (manager_->CreateTask(&task) != 0) {
          ++wrongAnswers;
          return;
        }
        const StringMap attributes{{"round", std::to_string(round)}};
        switch (round % 4) {
          case 0: {  // polls, reads, finishes
            task->SetTo(peer.c_str());
            task->SetQuery("get", "yx:poll", &attributes, &attributes);
            if (task->Send() != 0) ++wrongAnswers;
            while (!task->HasResult()) std::this_thread::yield();
            std::string out;
            if (task->GetResult(&out) != 0 || out.find("from='" + peer + "'") == std::string::npos)
              ++wrongAnswers;
            task->Finish();
            break;
          }
          case 1: {  // listens; the listener finishes the task on the worker
            auto listener = std::make_unique<FinishOnSecondAnswerListener>();
            listener->task = task;
            task->SetListener(listener.get());
            task->SetTo(peer.c_str());
            task->SetQuery("get", "yx:listen", &attributes, &attributes);
            FinishOnSecondAnswerListener* const raw = listener.get();
            listeners[t].push_back(std::move(listener));
            if (task->Send() != 0) ++wrongAnswers;
            while (!raw->done.load()) std::this_thread::yield();
            break;
          }
          case 2: {  // gives up at once
            task->SetTo(peer.c_str());
            task->SetQuery("get", "yx:abandon", &attributes, &attributes);
            task->Send();
            task->Finish();
            break;
          }
          default: {  // a reply, which ends itself
            const std::string id = "reply-" + std::to_string(t) + "-" + std::to_string(round);
            task->SetReplyTo(id.c_str(), peer.c_str());
            task->SetQuery("result", "yx:reply", &attributes, &attributes);
            task->Send();
            break;
          }
        }
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  responder.Stop();
  EXPECT_EQ(wrongAnswers.load(), 0);
  // Tasks finished inside a callback wait for the next wake-up.
  EXPECT_TRUE(Eventually([&] {
    manager_->WakeEvent()->Set();
    return manager_->TaskCount() == 0;
  }));
  StopWorker();
}

}  // namespace
}  // namespace tasktest
