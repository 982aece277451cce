// The manager: which answers a task takes, the worker's pass, listeners that change the queue
// from inside a pass, shutdown's ClearTasks and the reduced mode without wake-up event.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tasks/sender_fits.h"
#include "unit/tasks/task_test_support.h"
#include "xml/stanza_head.h"

namespace tasktest {
namespace {

using TaskManagerTest = TaskManagerFixture;

TEST_F(TaskManagerTest, CreateTaskWithoutOutputStillQueuesATask) {
  EXPECT_EQ(manager_->CreateTask(nullptr), 0);
  EXPECT_EQ(manager_->TaskCount(), 1u);
  // It is there to take an answer without id.
  EXPECT_EQ(Match(Answer("result", std::nullopt)), 1);
}

// Stanzas offered for a task that was sent to the server (to empty) and got the id "q1".
struct StanzaCase {
  const char* name;
  std::string text;
  int32_t matched;
};

void PrintTo(const StanzaCase& c, std::ostream* os) { *os << c.text; }

class AnswerStanzaTest : public TaskManagerFixture,
                         public ::testing::WithParamInterface<StanzaCase> {};

TEST_P(AnswerStanzaTest, OnlyAnswerTypesOfTheClientIqAreTaken) {
  IYXIQTask* task = SentRequest();
  ASSERT_EQ(LastId(), "q1");
  EXPECT_EQ(Match(GetParam().text), GetParam().matched) << GetParam().text;
  EXPECT_EQ(task->HasResult(), GetParam().matched == 1);
  // Only a taken answer wakes the worker.
  EXPECT_EQ(manager_->WakeEvent()->IsSet(), GetParam().matched == 1);
  if (GetParam().matched == 1) {
    EXPECT_EQ(Result(task), GetParam().text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stanzas, AnswerStanzaTest,
    ::testing::Values(
        StanzaCase{"result", Answer("result", "q1"), 1},
        StanzaCase{"error", Answer("error", "q1"), 1}, StanzaCase{"set", Answer("set", "q1"), 1},
        StanzaCase{"prefixed", "<c:iq xmlns:c='jabber:client' type='result' id='q1'/>", 1},
        StanzaCase{"get", Answer("get", "q1"), -1},
        StanzaCase{"typeCase", Answer("Result", "q1"), -1},
        StanzaCase{"typeSpace", Answer("result ", "q1"), -1},
        StanzaCase{"noType", "<iq xmlns='jabber:client' id='q1'/>", -1},
        StanzaCase{"noNamespace", "<iq type='result' id='q1'/>", -1},
        StanzaCase{"serverNamespace", "<iq xmlns='jabber:server' type='result' id='q1'/>", -1},
        StanzaCase{"message", "<message xmlns='jabber:client' type='result' id='q1'/>", -1},
        StanzaCase{"typeInNamespace",
                   "<iq xmlns='jabber:client' xmlns:p='p' p:type='result' id='q1'/>", -1},
        StanzaCase{"idInNamespace",
                   "<iq xmlns='jabber:client' xmlns:p='p' type='result' p:id='q1'/>", -1},
        StanzaCase{"idCase", Answer("result", "Q1"), -1},
        StanzaCase{"otherId", Answer("result", "q2"), -1},
        StanzaCase{"notXml", "iq type=result id=q1", -1},
        StanzaCase{"unclosed", "<iq xmlns='jabber:client' type='result' id='q1'>", -1},
        StanzaCase{"empty", "", -1}),
    [](const ::testing::TestParamInfo<StanzaCase>& info) { return std::string(info.param.name); });

TEST_F(TaskManagerTest, NullOrReadElsewhere) {
  IYXIQTask* task = SentRequest();
  EXPECT_EQ(manager_->MatchAnswer(nullptr), -1);
  // The dispatcher hands over the head it read; the text stored is the one given.
  const std::string text = Answer("result", LastId());
  yxxml::StanzaHead::Borrowed other;
  ASSERT_TRUE(other->Read("<x xmlns='jabber:client'/>", {}));
  EXPECT_EQ(manager_->MatchAnswer(text.c_str(), *other), -1);
  yxxml::StanzaHead::Borrowed head;
  ASSERT_TRUE(head->Read(text, {}));
  EXPECT_EQ(manager_->MatchAnswer(nullptr, *head), -1);
  EXPECT_FALSE(task->HasResult());
  EXPECT_EQ(manager_->MatchAnswer(text.c_str(), *head), 1);
  EXPECT_EQ(Result(task), text);
}

TEST_F(TaskManagerTest, AnswerWithoutIdGoesToTheFirstTaskWithoutId) {
  IYXIQTask* sent = SentRequest();
  IYXIQTask* unsent = NewTask();
  IYXIQTask* later = NewTask();
  channel_.Refuse(1);
  IYXIQTask* failed = NewTask();
  failed->SetQuery("get", "yx:a", &empty_, &empty_);
  EXPECT_EQ(failed->Send(), -1);

  EXPECT_EQ(Match(Answer("result", std::nullopt, "", "<one/>")), 1);
  // An empty id attribute reads the same as a missing one.
  EXPECT_EQ(Match(Answer("result", "", "", "<two/>")), 1);
  EXPECT_FALSE(sent->HasResult());
  EXPECT_TRUE(unsent->HasResult());
  EXPECT_FALSE(later->HasResult());
  EXPECT_FALSE(failed->HasResult());
  EXPECT_EQ(Result(unsent), Answer("result", "", "", "<two/>"));

  // Once it is sent, the next task without id is first.
  channel_.Refuse(0);
  ASSERT_EQ(unsent->Send(), 0);
  EXPECT_EQ(Match(Answer("result", std::nullopt)), 1);
  EXPECT_TRUE(later->HasResult());
}

TEST_F(TaskManagerTest, TwoTasksWithOneIdOnlyTheFrontOneAnswers) {
  channel_.HandOut("same");
  IYXIQTask* front = NewTask();
  IYXIQTask* back = SentRequest();
  // The front task gets the id after the back one: queue order decides, not the order of ids.
  front->SetQuery("get", "yx:a", &empty_, &empty_);
  ASSERT_EQ(front->Send(), 0);

  EXPECT_EQ(Match(Answer("result", "same", "", "<a1/>")), 1);
  EXPECT_EQ(Match(Answer("result", "same", "", "<a2/>")), 1);
  EXPECT_EQ(Result(front), Answer("result", "same", "", "<a2/>"));
  EXPECT_FALSE(back->HasResult());

  // Finished but not yet deleted, the front task still takes them.
  front->Finish();
  EXPECT_EQ(Match(Answer("result", "same", "", "<a3/>")), 1);
  EXPECT_FALSE(back->HasResult());
  // Deleted, it leaves the id to the next task.
  Pass();
  EXPECT_EQ(manager_->TaskCount(), 1u);
  EXPECT_EQ(Match(Answer("result", "same", "", "<a4/>")), 1);
  EXPECT_EQ(Result(back), Answer("result", "same", "", "<a4/>"));
}

TEST_F(TaskManagerTest, ReplyIdsAreFiledLikeRequestIds) {
  IYXIQTask* reply = NewTask();
  reply->SetReplyTo("r1", "");
  // Changing the id refiles the task: the old id no longer reaches it.
  reply->SetReplyTo("r2", "");
  EXPECT_EQ(Match(Answer("result", "r1")), -1);
  EXPECT_EQ(Match(Answer("result", "r2")), 1);
  // No longer filed as a task without id either.
  EXPECT_EQ(Match(Answer("result", std::nullopt)), -1);
}

TEST_F(TaskManagerTest, EveryPassCallsEveryAnsweredTaskUntilItIsFinished) {
  RecordingListener first, second, waiting;
  IYXIQTask* a = SentRequest("", &first);
  const std::string idA = LastId();
  IYXIQTask* b = SentRequest("", &second);
  const std::string idB = LastId();
  SentRequest("", &waiting);
  IYXIQTask* silent = SentRequest();  // answered, but nobody listens
  const std::string idSilent = LastId();
  ASSERT_EQ(Match(Answer("result", idA)), 1);
  ASSERT_EQ(Match(Answer("result", idB)), 1);
  ASSERT_EQ(Match(Answer("result", idSilent)), 1);

  Pass();
  Pass();
  EXPECT_EQ(first.Count(2), 2u);
  EXPECT_EQ(second.Count(2), 2u);
  EXPECT_EQ(waiting.Count(2), 0u);
  EXPECT_TRUE(silent->HasResult());

  a->Finish();
  Pass();
  Pass();
  EXPECT_EQ(first.Count(2), 2u);
  EXPECT_EQ(second.Count(2), 4u);
  EXPECT_EQ(manager_->TaskCount(), 3u);
  b->Finish();
  silent->Finish();
  Pass();
  EXPECT_EQ(manager_->TaskCount(), 1u);
}

TEST_F(TaskManagerTest, PassDeletesFinishedTasksAndCallsBackInQueueOrder) {
  // Each listener adds its task's name to one log, so the log shows the order across tasks.
  std::vector<std::string> log;
  RecordingListener l1, l2, l3, l4;
  const auto logs = [&log](RecordingListener& listener, const char* name) {
    listener.React([&log, name](int32_t code, const char*) {
      if (code == 2) log.push_back(name);
    });
  };
  logs(l1, "t1");
  logs(l2, "t2");
  logs(l3, "t3");
  logs(l4, "t4");
  IYXIQTask* t1 = SentRequest("", &l1);
  const std::string id1 = LastId();
  IYXIQTask* t2 = SentRequest("", &l2);
  const std::string id2 = LastId();
  SentRequest("", &l3);
  const std::string id3 = LastId();
  SentRequest("", &l4);
  // Answered back to front.
  ASSERT_EQ(Match(Answer("result", id3)), 1);
  ASSERT_EQ(Match(Answer("result", id2)), 1);
  ASSERT_EQ(Match(Answer("result", id1)), 1);
  t2->Finish();
  (void)t1;
  Pass();
  EXPECT_EQ(log, (std::vector<std::string>{"t1", "t3"}));
  EXPECT_EQ(manager_->TaskCount(), 3u);
}

// A listener that does something to the queue from inside its code 2 call.
class PassReentryTest : public TaskManagerFixture {
 protected:
  // A sent request with a listener, answered.
  IYXIQTask* Answered(RecordingListener* listener) {
    IYXIQTask* task = SentRequest("", listener);
    EXPECT_EQ(Match(Answer("result", LastId())), 1);
    return task;
  }
};

TEST_F(PassReentryTest, TaskFinishedByItsOwnListenerGoesAtTheNextPass) {
  RecordingListener listener;
  IYXIQTask* task = Answered(&listener);
  listener.React([&](int32_t code, const char* text) {
    if (code != 2) return;
    std::string out;
    // The answer can be read from inside the call.
    EXPECT_EQ(task->GetResult(&out), 0);
    EXPECT_EQ(out, text);
    task->Finish();
  });
  Pass();
  EXPECT_EQ(listener.Count(2), 1u);
  // The wake-up it caused was reset at the end of the pass.
  EXPECT_FALSE(manager_->WakeEvent()->IsSet());
  EXPECT_EQ(manager_->TaskCount(), 1u);
  Pass();
  EXPECT_EQ(manager_->TaskCount(), 0u);
  EXPECT_EQ(listener.Count(2), 1u);
}

TEST_F(PassReentryTest, TaskFurtherBackFinishedFromACallbackGoesInThisPass) {
  RecordingListener frontListener, backListener;
  Answered(&frontListener);
  IYXIQTask* back = Answered(&backListener);
  frontListener.React([&](int32_t code, const char*) {
    if (code == 2) back->Finish();
  });
  Pass();
  EXPECT_EQ(manager_->TaskCount(), 1u);
  EXPECT_EQ(backListener.Count(2), 0u);
}

TEST_F(PassReentryTest, TaskFurtherFrontFinishedFromACallbackGoesAtTheNextPass) {
  RecordingListener frontListener, backListener;
  IYXIQTask* front = Answered(&frontListener);
  Answered(&backListener);
  backListener.React([&](int32_t code, const char*) {
    if (code == 2 && backListener.Count(2) == 1) front->Finish();
  });
  Pass();
  EXPECT_EQ(frontListener.Count(2), 1u);
  EXPECT_EQ(manager_->TaskCount(), 2u);
  Pass();
  EXPECT_EQ(manager_->TaskCount(), 1u);
  EXPECT_EQ(frontListener.Count(2), 1u);
  EXPECT_EQ(backListener.Count(2), 2u);
}

TEST_F(PassReentryTest, TasksCreatedFromACallbackAreKept) {
  RecordingListener listener, lateListener;
  IYXIQTask* made = nullptr;
  IYXIQTask* gone = nullptr;
  listener.React([&](int32_t code, const char*) {
    if (code != 2 || made != nullptr) return;
    // One kept and sent at once, one finished at once (it stands behind: deleted this pass).
    EXPECT_EQ(manager_->CreateTask(&made), 0);
    made->SetListener(&lateListener);
    made->SetQuery("get", "yx:late", &empty_, &empty_);
    EXPECT_EQ(made->Send(), 0);
    EXPECT_EQ(manager_->CreateTask(&gone), 0);
    gone->Finish();
  });
  IYXIQTask* task = Answered(&listener);
  Pass();
  EXPECT_EQ(manager_->TaskCount(), 2u);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(channel_.Sent().back().xmlns, "yx:late");
  EXPECT_EQ(Match(Answer("result", LastId())), 1);
  task->Finish();
  Pass();
  EXPECT_EQ(lateListener.Count(2), 1u);
  EXPECT_EQ(manager_->TaskCount(), 1u);
}

TEST_F(PassReentryTest, SendingFromACallbackRefilesTheTask) {
  RecordingListener listener, otherListener;
  IYXIQTask* task = Answered(&listener);
  const std::string oldId = LastId();
  IYXIQTask* other = NewTask();
  other->SetListener(&otherListener);
  other->SetQuery("get", "yx:other", &empty_, &empty_);
  listener.React([&](int32_t code, const char*) {
    if (code != 2 || listener.Count(2) != 1) return;
    // This task again, and another one.
    EXPECT_EQ(task->Send(), 0);
    EXPECT_EQ(other->Send(), 0);
  });
  Pass();
  const std::vector<SentIq> sent = channel_.Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(Match(Answer("result", oldId)), -1);
  EXPECT_EQ(Match(Answer("result", sent[1].id, "", "<again/>")), 1);
  EXPECT_EQ(Match(Answer("result", sent[2].id)), 1);
  Pass();
  EXPECT_EQ(Result(task), Answer("result", sent[1].id, "", "<again/>"));
  EXPECT_EQ(otherListener.Count(2), 1u);
}

TEST_F(PassReentryTest, ListenerThatFinishesEveryTaskDeletesEachOnce) {
  std::vector<IYXIQTask*> tasks;
  std::vector<std::unique_ptr<RecordingListener>> listeners;
  for (int i = 0; i < 6; ++i) {
    listeners.push_back(std::make_unique<RecordingListener>());
    tasks.push_back(Answered(listeners.back().get()));
  }
  // The fourth finishes all: the three before it go at the next pass, itself too, the rest now.
  listeners[3]->React([&](int32_t code, const char*) {
    if (code != 2) return;
    for (IYXIQTask* task : tasks) task->Finish();
  });
  Pass();
  EXPECT_EQ(manager_->TaskCount(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(listeners[i]->Count(2), 1u) << i;
  for (int i = 4; i < 6; ++i) EXPECT_EQ(listeners[i]->Count(2), 0u) << i;
  Pass();
  EXPECT_EQ(manager_->TaskCount(), 0u);
}

TEST_F(PassReentryTest, WakeUpDuringAPassOutlivesItsEndOnceAndThenTheWorkerSleeps) {
  RecordingListener frontListener, backListener;
  Answered(&frontListener);
  IYXIQTask* back = SentRequest("", &backListener);
  const std::string backAnswer = Answer("result", LastId());
  frontListener.React([&](int32_t code, const char*) {
    if (code != 2 || frontListener.Count(2) != 1) return;
    // An answer taken on another thread while the pass calls this listener.
    std::thread([&] { EXPECT_EQ(Match(backAnswer), 1); }).join();
  });
  Pass();
  EXPECT_EQ(backListener.Count(2), 1u);
  // The wake-up from the other thread outlived the pass's reset: one more pass comes by itself.
  ASSERT_TRUE(manager_->WakeEvent()->IsSet());
  ASSERT_EQ(manager_->OnBaseThreadRun(), 0);
  EXPECT_EQ(backListener.Count(2), 2u);
  // And after it the worker would sleep: the event is reset for good.
  EXPECT_FALSE(manager_->WakeEvent()->IsSet());
  back->Finish();
}

TEST_F(TaskManagerTest, AnswerTakenDuringItsSendIsCalledBackAfterTheSendWithoutAnotherWakeUp) {
  RecordingListener listener;
  IYXIQTask* task = NewTask();
  task->SetListener(&listener);
  task->SetQuery("get", "yx:a", &empty_, &empty_);
  listener.React([&](int32_t code, const char*) {
    if (code != 1) return;
    // The answer comes while the Send is under way; the pass it wakes passes the task over.
    EXPECT_EQ(Match(Answer("result", LastId())), 1);
    Pass();
    EXPECT_EQ(listener.Count(2), 0u);
    EXPECT_FALSE(manager_->WakeEvent()->IsSet());
  });
  ASSERT_EQ(task->Send(), 0);
  // The end of the Send wakes the worker again for it.
  ASSERT_TRUE(manager_->WakeEvent()->IsSet());
  ASSERT_EQ(manager_->OnBaseThreadRun(), 0);
  EXPECT_EQ(listener.Count(2), 1u);
  task->Finish();
}

TEST_F(TaskManagerTest, TaskFinishedInsideTheChannelsSendQueryGetsNoCodeOne) {
  RecordingListener listener;
  IYXIQTask* task = NewTask();
  task->SetListener(&listener);
  task->SetQuery("get", "yx:a", &empty_, &empty_);
  channel_.OnSent([&](const SentIq&) { task->Finish(); });
  EXPECT_EQ(task->Send(), 0);
  EXPECT_EQ(listener.Codes(), (std::vector<int32_t>{0}));
  // Kept while its Send ran, deleted by the next pass.
  EXPECT_EQ(manager_->TaskCount(), 1u);
  Pass();
  EXPECT_EQ(manager_->TaskCount(), 0u);
}

// A channel that writes an id into the whole buffer, without a terminator.
class FillingChannel final : public RecordingChannel {
 public:
  int32_t SendQuery(const char* to, const char* type, const char* xmlns,
                    const StringMap* attributes, const StringMap* extra, char* idOut) override {
    RecordingChannel::SendQuery(to, type, xmlns, attributes, extra, idOut);
    std::memset(idOut, 'x', kQueryIdSize);
    return 0;
  }
};

TEST_F(TaskManagerTest, IdThatFillsTheWholeBufferIsTakenToItsLastByte) {
  FillingChannel filling;
  service_->SetQueryChannel(&filling);
  IYXIQTask* task = SentRequest();
  service_->SetQueryChannel(&channel_);
  EXPECT_EQ(Match(Answer("result", std::string(kQueryIdSize - 1, 'x'))), -1);
  EXPECT_EQ(Match(Answer("result", std::string(kQueryIdSize, 'x'))), 1);
  EXPECT_TRUE(task->HasResult());
  task->Finish();
}

// A channel whose first request throws, as a host's connection may.
class ThrowingChannel final : public RecordingChannel {
 public:
  int32_t SendQuery(const char* to, const char* type, const char* xmlns,
                    const StringMap* attributes, const StringMap* extra, char* idOut) override {
    if (throwNext_.exchange(false)) throw std::runtime_error("the host's connection failed");
    return RecordingChannel::SendQuery(to, type, xmlns, attributes, extra, idOut);
  }

 private:
  std::atomic<bool> throwNext_{true};
};

TEST_F(TaskManagerTest, ASendWhoseChannelThrowsLeavesNothingOfItUnderWay) {
  // The Send fails; nothing of it may stay under way: not the task's hold, which keeps the
  // worker from calling it back, nor the send's ticket, for which every answer that finds no
  // receiver waits on the channel's thread.
  ThrowingChannel throwing;
  service_->SetQueryChannel(&throwing);
  RecordingListener listener;
  IYXIQTask* task = NewTask();
  task->SetListener(&listener);
  task->SetQuery("get", "yx:a", &empty_, &empty_);
  EXPECT_EQ(task->Send(), -1);
  EXPECT_EQ(task->Send(), 0);
  service_->SetQueryChannel(&channel_);
  EXPECT_EQ(Match(Answer("result", throwing.LastId())), 1);
  Pass();
  EXPECT_EQ(listener.Count(2), 1u) << "the failed Send still holds the task";
  task->Finish();
}

TEST_F(TaskManagerTest, ClearTasksDeletesEveryTaskOnce) {
  RecordingListener listener;
  NewTask();      // never sent
  SentRequest();  // waiting
  IYXIQTask* answered = SentRequest("", &listener);
  ASSERT_EQ(Match(Answer("result", LastId())), 1);
  SentRequest()->Finish();       // finished, not deleted
  IYXIQTask* reply = NewTask();  // a reply that finished itself
  reply->SetReplyTo("r1", "");
  reply->Send();
  (void)answered;
  ASSERT_EQ(manager_->TaskCount(), 5u);
  manager_->ClearTasks();
  EXPECT_EQ(manager_->TaskCount(), 0u);
  EXPECT_EQ(Match(Answer("result", std::nullopt)), -1);
  EXPECT_EQ(Match(Answer("result", "q1")), -1);
  EXPECT_EQ(Match(Answer("result", "r1")), -1);
  // A second clear finds nothing to delete; a pass finds nothing to call.
  manager_->ClearTasks();
  Pass();
  EXPECT_EQ(listener.Count(2), 0u);
  // The queue works on afterwards.
  SentRequest();
  EXPECT_EQ(Match(Answer("result", LastId())), 1);
}

TEST_F(TaskManagerTest, ManagerDestroyedWithTasksDeletesThem) {
  const uint64_t before = CYXIQTask::LiveCount();
  SentRequest();
  NewTask()->Finish();
  IYXIQTask* reply = NewTask();
  reply->SetReplyTo("r1", "");
  NewTask();
  ASSERT_EQ(CYXIQTask::LiveCount(), before + 4);
  manager_.reset();
  EXPECT_EQ(CYXIQTask::LiveCount(), before);
  manager_ = std::make_unique<CYXIQTaskManager>(*service_);
}

// Without a wake-up event.
using ReducedModeTest = TaskManagerFixture;

TEST_F(ReducedModeTest, FinishDeletesAtOnce) {
  UseReducedMode();
  IYXIQTask* kept = SentRequest();
  const std::string keptId = LastId();
  IYXIQTask* done = SentRequest();
  const std::string doneId = LastId();
  EXPECT_EQ(done->Finish(), 0);
  EXPECT_EQ(manager_->TaskCount(), 1u);
  EXPECT_EQ(Match(Answer("result", doneId)), -1);
  EXPECT_EQ(Match(Answer("result", keptId)), 1);
  kept->Finish();
  EXPECT_EQ(manager_->TaskCount(), 0u);
}

TEST_F(ReducedModeTest, AnswersAreStoredForPollingButNoListenerIsCalled) {
  UseReducedMode();
  RecordingListener listener;
  IYXIQTask* task = SentRequest("", &listener);
  StartWorker();
  const std::string answer = Answer("result", LastId());
  ASSERT_EQ(Match(answer), 1);
  EXPECT_TRUE(task->HasResult());
  EXPECT_EQ(Result(task), answer);
  yxplatform::SleepMs(350);  // a few of the worker's 100 ms steps
  EXPECT_EQ(listener.Count(2), 0u);
  task->Finish();
  EXPECT_EQ(manager_->TaskCount(), 0u);
  StopWorker();
}

TEST_F(ReducedModeTest, WorkerStepSleepsWhileRunningAndStopsOnceCleared) {
  UseReducedMode();
  manager_->running.store(1);
  EXPECT_EQ(manager_->OnBaseThreadRun(), 0);
  manager_->running.store(0);
  EXPECT_EQ(manager_->OnBaseThreadRun(), -1);
}

// The sender check, through MatchAnswer: a table of task targets and answer senders, for a
// signed-in user me@example.com.
struct RouteCase {
  const char* to;
  const char* from;
  bool taken;
};

void PrintTo(const RouteCase& c, std::ostream* os) {
  *os << "to '" << c.to << "' from '" << c.from << "'";
}

class AnswerSenderTest : public TaskManagerFixture,
                         public ::testing::WithParamInterface<RouteCase> {};

TEST_P(AnswerSenderTest, OnlyTheAddressedPeerAnswers) {
  const RouteCase& c = GetParam();
  RecordingListener listener;
  IYXIQTask* task = SentRequest(c.to, &listener);
  EXPECT_EQ(Match(Answer("result", LastId(), c.from)), c.taken ? 1 : -1);
  EXPECT_EQ(task->HasResult(), c.taken);
  EXPECT_EQ(manager_->WakeEvent()->IsSet(), c.taken);
  Pass();
  EXPECT_EQ(listener.Count(2), c.taken ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, AnswerSenderTest,
    ::testing::Values(RouteCase{"", "", true}, RouteCase{"", "example.com", true},
                      RouteCase{"", "me@example.com", true},
                      RouteCase{"", "ME@EXAMPLE.COM/laptop", true},
                      RouteCase{"", "mallory@example.com", false}, RouteCase{"", "evil.org", false},
                      RouteCase{"", "@example.com", false},
                      RouteCase{"bob@example.com/desk", "bob@example.com/desk", true},
                      RouteCase{"bob@example.com/desk", "Bob@Example.com/desk", true},
                      RouteCase{"bob@example.com/desk", "bob@example.com/DESK", false},
                      RouteCase{"bob@example.com/desk", "bob@example.com", false},
                      RouteCase{"bob@example.com/desk", "", false},
                      RouteCase{"bob@example.com/desk", "mallory@example.com/desk", false},
                      RouteCase{"me@example.com", "", true},
                      RouteCase{"me@example.com", "me@example.com", true},
                      RouteCase{"me@example.com", "me@example.com/phone", false}));

TEST_F(TaskManagerTest, AnswerFromThePeerOfALaterTaskWithTheSameIdGoesToIt) {
  channel_.HandOut("same");
  IYXIQTask* toBob = SentRequest("bob@example.com");
  IYXIQTask* toCarol = SentRequest("carol@example.com");
  EXPECT_EQ(Match(Answer("result", "same", "carol@example.com")), 1);
  EXPECT_FALSE(toBob->HasResult());
  EXPECT_TRUE(toCarol->HasResult());
  EXPECT_EQ(Match(Answer("result", "same", "dave@example.com")), -1);
  EXPECT_EQ(Match(Answer("result", "same", "bob@example.com")), 1);
  EXPECT_TRUE(toBob->HasResult());
}

// Several tasks under one id, each answer sender fitting some of them: the first fitting task in
// the queue takes it, whichever target made it fit.
TEST_F(TaskManagerTest, FirstFittingTaskInTheQueueTakesTheAnswer) {
  struct Step {
    const char* from;
    int receiver;  // index into the tasks below; -1: nobody
  };
  const char* const targets[] = {"bob@example.com", "me@example.com", "", "Bob@Example.com",
                                 "carol@example.com/x"};
  const Step steps[] = {{"bob@example.com", 0},
                        {"BOB@example.com", 0},  // the first of the two bob targets
                        {"", 1},                 // own bare account before the server
                        {"me@example.com", 1},   // the own account exactly, before the server's
                        {"me@example.com/phone", 2},
                        {"example.com", 2},  // only the server task fits
                        {"carol@example.com/x", 4},
                        {"carol@example.com", -1},
                        {"mallory@example.com", -1}};
  channel_.HandOut("same");
  std::vector<IYXIQTask*> tasks;
  for (const char* to : targets) tasks.push_back(SentRequest(to));
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string("from '") + step.from + "'");
    const std::string text = Answer("result", "same", step.from, "<n" + std::to_string(++n) + "/>");
    ASSERT_EQ(Match(text), step.receiver >= 0 ? 1 : -1);
    if (step.receiver >= 0) {
      EXPECT_EQ(Result(tasks[step.receiver]), text);
    }
  }
  // Once the front tasks are gone, the ones behind them are first.
  tasks[0]->Finish();
  tasks[1]->Finish();
  Pass();
  EXPECT_EQ(Match(Answer("result", "same", "bob@example.com", "<late/>")), 1);
  EXPECT_EQ(Result(tasks[3]), Answer("result", "same", "bob@example.com", "<late/>"));
  EXPECT_EQ(Match(Answer("result", "same", "", "<late/>")), 1);
  EXPECT_EQ(Result(tasks[2]), Answer("result", "same", "", "<late/>"));
}

TEST_F(TaskManagerTest, ChangingTheTargetChangesWhoMayAnswer) {
  IYXIQTask* task = SentRequest("bob@example.com");
  const std::string id = LastId();
  ASSERT_EQ(task->SetTo("carol@example.com"), 0);
  EXPECT_EQ(Match(Answer("result", id, "bob@example.com")), -1);
  EXPECT_EQ(Match(Answer("result", id, "carol@example.com")), 1);
  // A reply's target counts the same way; back to the server, the server answers.
  ASSERT_EQ(task->SetReplyTo(id.c_str(), ""), 0);
  EXPECT_EQ(Match(Answer("result", id, "carol@example.com")), -1);
  EXPECT_EQ(Match(Answer("result", id, "example.com")), 1);
}

TEST_F(TaskManagerTest, UnknownSignedInUserLeavesOnlyAnswersWithoutSenderForTheServer) {
  yxhost::HostProfile profile = yxhost::GetHostProfile();
  profile.myUid.clear();
  yxhost::SetHostProfile(profile);
  SentRequest();
  EXPECT_EQ(Match(Answer("result", LastId(), "example.com")), -1);
  EXPECT_EQ(Match(Answer("result", LastId())), 1);
}

// Random creates, sends, finishes, passes and answers, checked against a plain model of the
// queue that finds receivers by walking it from the front.
TEST_F(TaskManagerTest, IndexAgreesWithAWalkOfTheQueue) {
  struct Modelled {
    IYXIQTask* task;
    std::string id;
    std::string to;
    bool finished = false;
    int answers = 0;
  };
  std::vector<Modelled> model;
  std::mt19937 random(12345);
  const std::vector<std::string> ids = {"a", "b", "c", ""};
  const std::vector<std::string> peers = {"", "bob@example.com", "carol@example.com/x",
                                          "me@example.com"};
  const std::vector<std::string> senders = {"",
                                            "bob@example.com",
                                            "BOB@example.com",
                                            "carol@example.com/x",
                                            "me@example.com",
                                            "me@example.com/phone",
                                            "example.com",
                                            "mallory@example.com"};
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
  };
  for (int step = 0; step < 3000; ++step) {
    const int op = std::uniform_int_distribution<int>(0, 10)(random);
    if (op <= 1 || model.empty()) {
      Modelled m{NewTask(), "", pick(peers)};
      m.task->SetTo(m.to.c_str());
      model.push_back(m);
    } else if (op <= 3) {
      Modelled& m = model[std::uniform_int_distribution<size_t>(0, model.size() - 1)(random)];
      if (m.finished) continue;
      const std::string id = pick(ids);
      if (id.empty()) continue;
      channel_.HandOut(id);
      ASSERT_EQ(m.task->Send(), 0);
      m.id = id;
    } else if (op == 4) {
      Modelled& m = model[std::uniform_int_distribution<size_t>(0, model.size() - 1)(random)];
      if (m.finished) continue;
      m.task->Finish();
      m.finished = true;
    } else if (op == 10) {
      Modelled& m = model[std::uniform_int_distribution<size_t>(0, model.size() - 1)(random)];
      if (m.finished) continue;
      m.to = pick(peers);
      ASSERT_EQ(m.task->SetTo(m.to.c_str()), 0);
    } else if (op == 5) {
      Pass();
      std::erase_if(model, [](const Modelled& m) { return m.finished; });
    } else {
      const std::string id = pick(ids);
      const std::string from = pick(senders);
      Modelled* expected = nullptr;
      for (Modelled& m : model) {
        if (m.id == id && SenderFits(m.to, from, "me@example.com")) {
          expected = &m;
          break;
        }
      }
      const std::string text = Answer("result", id, from, "<n" + std::to_string(step) + "/>");
      ASSERT_EQ(Match(text), expected ? 1 : -1) << "step " << step;
      if (expected) {
        ++expected->answers;
        ASSERT_EQ(Result(expected->task), text) << "step " << step;
      }
    }
    ASSERT_EQ(manager_->TaskCount(), model.size());
  }
}

}  // namespace
}  // namespace tasktest
