// Listeners of another module as the loaded module meets them: listeners that call the service
// from code 1, take a mutex of their own, block in code 2, or throw. None of them may stall the
// channel's thread, the service or the task operations of other callers, and none may take a
// module thread or a caller down.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/doubles/recording_listener.h"
#include "harness/harness.h"
#include "host/query_info_event.h"
#include "module_runtime.h"
#include "module_test.h"

namespace {

using namespace std::chrono_literals;

// A one-shot signal between threads.
class Latch {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool WaitOpen(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return open_; });
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

std::string AnswerTo(const std::string& id, const std::string& body = "") {
  return "<iq xmlns='jabber:client' type='result' id='" + id + "'>" + body + "</iq>";
}

class IqTaskListenerTest : public yxtest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    if (HasFatalFailure()) return;
    h_.Server().SetResources(u"bob@example.com",
                             {yxharness::ResourceItem{"bob@example.com/pc", "", "", ""}});
  }

  IYXIQTask* NewTask(IIQTaskEvent* listener = nullptr) {
    IYXIQTask* task = nullptr;
    EXPECT_EQ(service_->CreateIQTask(&task), 0);
    if (task && listener) task->SetListener(listener);
    return task;
  }
  // Sends `task` with a query in `xmlns`; the id the channel handed out.
  std::string Send(IYXIQTask* task, const char* xmlns = "yx:a") {
    task->SetQuery("get", xmlns, &empty_, &empty_);
    EXPECT_EQ(task->Send(), 0);
    return LastId();
  }
  std::string LastId() {
    std::string id;
    for (const yxharness::ChannelCall& call : h_.Channel()->Calls()) {
      if (call.op == yxharness::ChannelOp::kSendQuery) id = call.assignedId;
    }
    return id;
  }
  // A resource lookup that must be answered well inside its 3000 ms.
  void ExpectQuickLookup() {
    char16_t out[kResourceBufferUnits] = {};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(service_->LookupResource(u"bob@example.com", out), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
    EXPECT_EQ(std::u16string(out), u"pc");
  }

  const StringMap empty_{};
};

TEST_F(IqTaskListenerTest, CodeOneListenerLooksUpAResourceWhileAnAnswerIsQueued) {
  // The server answers the task at once, so its answer stands in the channel's queue in front
  // of the resource answer while the code 1 call runs.
  h_.Server().AnswerQuery("yx:a", yxharness::ResultStanza("<a xmlns='yx:a'/>"));
  bool lookedUp = false;
  yxdoubles::RecordingListener listener;
  listener.React([&](int32_t code, const char*) {
    if (code != 1) return;
    ExpectQuickLookup();
    lookedUp = true;
  });
  IYXIQTask* task = NewTask(&listener);
  Send(task);
  EXPECT_TRUE(lookedUp);
  EXPECT_TRUE(h_.Channel()->WaitIdle());
  EXPECT_TRUE(task->HasResult());
  task->Finish();
}

TEST_F(IqTaskListenerTest, GetResultDoesNotWaitForAListenerThatWaitsForTheCallersMutex) {
  std::mutex moduleMutex;
  Latch entered;
  std::atomic<bool> gaveUp{false};
  yxdoubles::RecordingListener listener;
  listener.React([&](int32_t code, const char*) {
    if (code != 2 || entered.IsOpen()) return;
    entered.Open();
    // The listener's module guards its own state with the mutex the caller holds.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!moduleMutex.try_lock()) {
      if (std::chrono::steady_clock::now() > deadline) {
        gaveUp = true;
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
    moduleMutex.unlock();
  });
  IYXIQTask* task = NewTask(&listener);
  const std::string id = Send(task);
  std::string result;
  {
    std::lock_guard<std::mutex> hold(moduleMutex);
    h_.Channel()->DeliverText(kResultIqResult, AnswerTo(id, "<x/>"));
    ASSERT_TRUE(entered.WaitOpen());
    EXPECT_TRUE(task->HasResult());
    EXPECT_EQ(task->GetResult(&result), 0);
    EXPECT_FALSE(gaveUp.load()) << "GetResult waited for the listener";
  }
  EXPECT_EQ(result, AnswerTo(id, "<x/>"));
  task->Finish();
}

TEST_F(IqTaskListenerTest, ListenerBlockedInCodeTwoStallsNeitherTheChannelNorTheService) {
  Latch entered, release;
  std::atomic<bool> heldTooLong{false};
  yxdoubles::RecordingListener blocking;
  blocking.React([&](int32_t code, const char*) {
    if (code != 2 || entered.IsOpen()) return;
    entered.Open();
    // Whatever waits for this call stays stuck until the wait gives up.
    if (!release.WaitOpen(5s)) heldTooLong = true;
  });
  IYXIQTask* blocked = NewTask(&blocking);
  const std::string blockedId = Send(blocked);
  h_.Channel()->DeliverText(kResultIqResult, AnswerTo(blockedId));
  ASSERT_TRUE(entered.WaitOpen());

  // While the worker is held: tasks are made and sent, answers are taken on the channel's
  // thread, and resource answers come through behind them.
  IYXIQTask* other = NewTask();
  ASSERT_NE(other, nullptr);
  const std::string otherId = Send(other, "yx:b");
  EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult, AnswerTo(otherId), std::nullopt, 2s),
            1);
  EXPECT_TRUE(other->HasResult());
  std::string result;
  EXPECT_EQ(other->GetResult(&result), 0);
  EXPECT_EQ(other->Finish(), 0);
  EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult, AnswerTo(blockedId, "<again/>"),
                                             std::nullopt, 2s),
            1);
  ExpectQuickLookup();
  EXPECT_FALSE(heldTooLong.load()) << "the service waited for the blocked listener";

  release.Open();
  EXPECT_EQ(blocked->Finish(), 0);
}

TEST_F(IqTaskListenerTest, FinishFromAnotherThreadWaitsForTheRunningCallOfItsListener) {
  Latch entered;
  std::atomic<bool> inCall{false};
  std::atomic<bool> calledAfterFinish{false};
  std::atomic<bool> finished{false};
  yxdoubles::RecordingListener listener;
  listener.React([&](int32_t code, const char*) {
    if (code != 2) return;
    if (finished.load()) calledAfterFinish = true;
    inCall = true;
    entered.Open();
    std::this_thread::sleep_for(100ms);
    inCall = false;
  });
  IYXIQTask* task = NewTask(&listener);
  h_.Channel()->DeliverText(kResultIqResult, AnswerTo(Send(task)));
  ASSERT_TRUE(entered.WaitOpen());
  EXPECT_EQ(task->Finish(), 0);
  finished = true;
  // The listener may be destroyed now: its call has ended, and no other comes.
  EXPECT_FALSE(inCall.load());
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(calledAfterFinish.load());
}

TEST_F(IqTaskListenerTest, ReplySendEndsItsTaskOnlyOnceARunningCallOfItsListenerHasEnded) {
  // A server answers the id of a reply before the reply is sent: the listener hears code 2 on
  // the worker, slowly. A reply's Send ends the task as Finish does, and after it the caller may
  // not touch the task, so this is the only point after which it can let its listener go.
  Latch entered;
  std::atomic<bool> inCall{false};
  std::atomic<bool> calledAfterSend{false};
  std::atomic<bool> sent{false};
  yxdoubles::RecordingListener listener;
  listener.React([&](int32_t code, const char*) {
    if (sent.load()) calledAfterSend = true;
    if (code != 2) return;
    inCall = true;
    entered.Open();
    std::this_thread::sleep_for(100ms);
    inCall = false;
  });
  IYXIQTask* reply = NewTask(&listener);
  reply->SetReplyTo("r7", "");
  reply->SetQuery("result", "yx:a", &empty_, &empty_);
  h_.Channel()->DeliverText(kResultIqResult, AnswerTo("r7"));
  ASSERT_TRUE(entered.WaitOpen());
  EXPECT_EQ(reply->Send(), 0);
  sent = true;
  EXPECT_FALSE(inCall.load()) << "the reply's Send returned while its listener's call ran on";
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(calledAfterSend.load());
  // Where the Send did not wait, the listener must still outlive the call (a host that let it go
  // here would meet the use after free this test is about).
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (inCall.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
}

TEST_F(IqTaskListenerTest, FinishDuringCodeTwoWhoseListenerFinishesItsTaskUsesNoDeletedTask) {
  // The owner finishes its task while the listener runs code 2. The listener lets an answer for
  // another task in (that wakes the worker for another pass), finishes the task itself and
  // returns: the owner's Finish, still waiting for that call, must not then touch a task the
  // worker's next pass has deleted (under ASan a use after free).
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Latch entered, ownerFinishing;
    IYXIQTask* other = NewTask();
    const std::string otherId = Send(other, "yx:b");
    IYXIQTask* task = nullptr;
    yxdoubles::RecordingListener listener;
    listener.React([&](int32_t code, const char*) {
      if (code != 2 || entered.IsOpen()) return;
      entered.Open();
      ASSERT_TRUE(ownerFinishing.WaitOpen());
      std::this_thread::sleep_for(200ms);  // the owner is inside Finish by now
      h_.Channel()->DeliverText(kResultIqResult, AnswerTo(otherId));
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!other->HasResult() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
      task->Finish();
    });
    task = NewTask(&listener);
    h_.Channel()->DeliverText(kResultIqResult, AnswerTo(Send(task)));
    ASSERT_TRUE(entered.WaitOpen());
    ownerFinishing.Open();
    EXPECT_EQ(task->Finish(), 0);
    EXPECT_TRUE(h_.Channel()->WaitIdle());
    EXPECT_EQ(other->Finish(), 0);
  }
}

TEST_F(IqTaskListenerTest, SetListenerDoesNotWaitForACodeTwoCallThatWaitsForTheOwnersThread) {
  // The listener hands work to its owner's thread and waits for it, as one that marshals to a UI
  // thread does. That thread first takes the listener off its task, then does the work: taking
  // the listener off must not wait for the call that waits for it.
  std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> work;
  bool workDone = false;
  std::atomic<bool> gaveUp{false};
  Latch entered;
  yxdoubles::RecordingListener listener;
  listener.React([&](int32_t code, const char*) {
    if (code != 2 || entered.IsOpen()) return;
    std::unique_lock<std::mutex> lock(mutex);
    work = [] {};
    entered.Open();
    if (!changed.wait_for(lock, 3s, [&] { return workDone; })) gaveUp = true;
  });
  IYXIQTask* task = NewTask(&listener);
  h_.Channel()->DeliverText(kResultIqResult, AnswerTo(Send(task)));
  ASSERT_TRUE(entered.WaitOpen());
  EXPECT_EQ(task->SetListener(nullptr), 0);
  {
    std::lock_guard<std::mutex> lock(mutex);
    work();
    workDone = true;
  }
  changed.notify_all();
  EXPECT_EQ(task->Finish(), 0);
  EXPECT_FALSE(gaveUp.load()) << "SetListener waited for the call that waited for its thread";
}

TEST_F(IqTaskListenerTest, ExceptionsFromListenersStayInsideTheModule) {
  if (!yxtest::kExceptionsUnwindIntoTheModule) GTEST_SKIP() << yxtest::kOwnRuntimeSkip;
  struct Case {
    const char* name;
    int32_t throwingCode;
    bool reply;
  };
  const Case cases[] = {
      {"code 0 from SetQuery", 0, false},
      {"code 1 from Send", 1, false},
      {"code 1 from the Send of a reply", 1, true},
      {"code 2 on the worker", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> answered{0};
    yxdoubles::RecordingListener thrower;
    thrower.React([&](int32_t code, const char*) {
      if (code == 2) ++answered;
      if (code == c.throwingCode) throw std::runtime_error("listener fault");
    });
    IYXIQTask* task = NewTask(&thrower);
    if (c.reply) {
      const std::string id = std::string("reply-") + c.name;
      task->SetReplyTo(id.c_str(), "");
      EXPECT_EQ(task->SetQuery("result", "yx:r", &empty_, &empty_), 0);
      EXPECT_EQ(task->Send(), 0);
      // The reply ended all the same: once the worker has deleted it (an answer wakes it), its
      // id finds no task any more.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (h_.Channel()->DeliverTextAndWait(kResultIqResult, AnswerTo(id)) != -1 &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
      EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult, AnswerTo(id)), -1);
      continue;
    }
    EXPECT_EQ(task->SetQuery("get", "yx:a", &empty_, &empty_), 0);
    EXPECT_EQ(task->Send(), 0);
    const std::string id = LastId();
    const auto answeredAtLeast = [&](int count) {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (answered.load() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
      }
      return answered.load() >= count;
    };
    EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult, AnswerTo(id)), 1);
    EXPECT_TRUE(answeredAtLeast(1));
    // The worker lives on: the pass that the next answer wakes calls the listener again.
    EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult, AnswerTo(id)), 1);
    EXPECT_TRUE(answeredAtLeast(2));
    EXPECT_EQ(task->Finish(), 0);
  }
}

TEST_F(IqTaskListenerTest, ResultReadWhileAnswersReplaceItIsAlwaysOneWholeAnswer) {
  IYXIQTask* task = NewTask();
  const std::string id = Send(task);
  std::vector<std::string> answers;
  for (int i = 0; i < 50; ++i) answers.push_back(AnswerTo(id, std::string(i * 7, 'a' + i % 26)));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::string out;
      std::this_thread::yield();
      if (task->GetResult(&out) != 0) continue;
      bool whole = false;
      for (const std::string& answer : answers) whole = whole || out == answer;
      if (!whole) ++torn;
    }
  });
  for (const std::string& answer : answers) h_.Channel()->DeliverText(kResultIqResult, answer);
  EXPECT_TRUE(h_.Channel()->WaitIdle());
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  task->Finish();
}

}  // namespace
