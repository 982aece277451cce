// The manager with real threads: its worker, answers arriving on another thread (even before
// the send has returned), and many callers creating, sending and finishing tasks at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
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
    const std::string answer = Answer("result", sent.id);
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
    const std::string answer = Answer("result", sent.id);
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
  std::mutex mutex;
  std::condition_variable changed;
  bool inCall = false, answered = false;
  laterListener.React([&](int32_t code, const char*) {
    if (code != 2) return;
    std::unique_lock<std::mutex> lock(mutex);
    if (answered) return;
    inCall = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return answered; });
  });
  ASSERT_EQ(Match(Answer("result", laterId)), 1);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return inCall; }));
  }
  ASSERT_EQ(Match(Answer("result", earlierId)), 1);
  {
    std::lock_guard<std::mutex> lock(mutex);
    answered = true;
  }
  changed.notify_all();
  EXPECT_TRUE(earlierListener.WaitFor(2, 1));
  earlier->Finish();
  later->Finish();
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
      if (sent.withId) continue;  // replies expect nothing
      manager_.MatchAnswer(Answer("result", sent.id, sent.to, "<first/>").c_str());
      manager_.MatchAnswer(Answer("result", sent.id, sent.to, "<second/>").c_str());
      // Answers that fit nobody: an unknown id, and no id from a stranger (which looks at every
      // task not yet sent, while their callers fill them in).
      if (++n % 3 == 0) manager_.MatchAnswer(Answer("result", "nobody", sent.to).c_str());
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
