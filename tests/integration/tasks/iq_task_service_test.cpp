// IQ tasks of the loaded module as another module of the client runs them through
// "prop_interface": what reaches the host's query channel, requests and replies, refusals, a
// module without channel, answers coming back through the channel to the worker's listener
// calls, and shutdown with tasks still queued.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "harness/doubles/recording_listener.h"
#include "harness/harness.h"
#include "host/query_info_event.h"
#include "module_test.h"

namespace {

class IqTaskServiceTest : public yxtest::LoadedModuleTest {
 protected:
  IYXProp* Start() {
    h_.Startup();
    IYXProp* service = h_.Service();
    EXPECT_NE(service, nullptr);
    return service;
  }

  IYXIQTask* NewTask(IYXProp* service) {
    IYXIQTask* task = nullptr;
    EXPECT_EQ(service->CreateIQTask(&task), 0);
    EXPECT_NE(task, nullptr);
    return task;
  }

  // The channel's calls of one operation.
  std::vector<yxharness::ChannelCall> CallsOf(yxharness::ChannelOp op) {
    std::vector<yxharness::ChannelCall> found;
    if (h_.Channel() == nullptr) return found;
    for (const yxharness::ChannelCall& call : h_.Channel()->Calls()) {
      if (call.op == op) found.push_back(call);
    }
    return found;
  }

  // The latest code 2 text once `listener` heard `count` code 2 calls; nullopt when it did not.
  static std::optional<std::string> LatestAnswer(const yxdoubles::RecordingListener& listener,
                                                 size_t count) {
    if (!listener.WaitFor(2, count)) return std::nullopt;
    return listener.Last(2)->text.value_or("<null>");
  }

  // Sets wrongThread_ on a code 2 call that comes on the test's thread or the channel's: the
  // module must call listeners on its worker.
  void WatchThread(yxdoubles::RecordingListener& listener) {
    listener.React([this, testThread = std::this_thread::get_id()](int32_t code, const char*) {
      if (code != 2) return;
      if (std::this_thread::get_id() == testThread ||
          (h_.Channel() != nullptr && h_.Channel()->OnChannelThread()))
        wrongThread_ = true;
    });
  }

  const StringMap empty_{};
  std::atomic<bool> wrongThread_{false};
};

TEST_F(IqTaskServiceTest, RequestReachesTheChannelWithItsArguments) {
  IYXProp* service = Start();
  yxdoubles::RecordingListener listener;
  IYXIQTask* task = NewTask(service);
  task->SetListener(&listener);
  task->SetTo("bob@example.com/desk");
  const StringMap attributes{{"node", "n1"}, {"ver", "2"}};
  const StringMap extra{{"lang", "en"}};
  task->SetQuery("get", "yx:profile", &attributes, &extra);
  ASSERT_EQ(task->Send(), 0);

  const std::vector<yxharness::ChannelCall> calls = CallsOf(yxharness::ChannelOp::kSendQuery);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].to, "bob@example.com/desk");
  EXPECT_EQ(calls[0].type, "get");
  EXPECT_EQ(calls[0].xmlns, "yx:profile");
  EXPECT_EQ(calls[0].attributes, attributes);
  EXPECT_EQ(calls[0].extra, extra);
  EXPECT_TRUE(calls[0].idBuffer);
  EXPECT_FALSE(calls[0].assignedId.empty());
  EXPECT_EQ(listener.Codes(), (std::vector<int32_t>{0, 1}));
  for (const yxdoubles::ListenerCall& call : listener.Calls()) {
    EXPECT_EQ(call.text, std::nullopt);
    EXPECT_EQ(call.reserved, 0);
  }
  EXPECT_FALSE(task->HasResult());
  std::string out = "untouched";
  EXPECT_EQ(task->GetResult(&out), -1);
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(task->Finish(), 0);
}

TEST_F(IqTaskServiceTest, EachSendOfARequestGoesOutAnew) {
  IYXProp* service = Start();
  IYXIQTask* task = NewTask(service);
  task->SetQuery("get", "yx:a", &empty_, &empty_);
  ASSERT_EQ(task->Send(), 0);
  ASSERT_EQ(task->Send(), 0);
  const std::vector<yxharness::ChannelCall> calls = CallsOf(yxharness::ChannelOp::kSendQuery);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].assignedId, calls[1].assignedId);
  // A task without target asks the server: an empty, not a null, address.
  EXPECT_EQ(calls[1].to, "");
  task->Finish();
}

TEST_F(IqTaskServiceTest, ReplyGoesOutWithTheCallersIdAndEndsItself) {
  IYXProp* service = Start();
  yxdoubles::RecordingListener listener;
  IYXIQTask* task = NewTask(service);
  task->SetListener(&listener);
  task->SetReplyTo("push-42", "server.example.com");
  const StringMap attributes{{"status", "ok"}};
  task->SetQuery("result", "yx:push", &attributes, &empty_);
  ASSERT_EQ(task->Send(), 0);
  // Not touched again: the task is the module's to delete now.

  EXPECT_TRUE(CallsOf(yxharness::ChannelOp::kSendQuery).empty());
  const std::vector<yxharness::ChannelCall> calls = CallsOf(yxharness::ChannelOp::kSendQueryWithId);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].id, "push-42");
  EXPECT_EQ(calls[0].to, "server.example.com");
  EXPECT_EQ(calls[0].type, "result");
  EXPECT_EQ(calls[0].xmlns, "yx:push");
  EXPECT_EQ(calls[0].attributes, attributes);
  EXPECT_EQ(calls[0].extra, empty_);
  EXPECT_EQ(listener.Codes(), (std::vector<int32_t>{0, 1}));
}

struct RefusalCase {
  bool reply;
  int32_t channelResult;
};

// GoogleTest prints each case when it registers it; its raw bytes would include the padding.
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << (c.reply ? "reply" : "request") << " refused with " << c.channelResult;
}

class RefusedSendTest : public IqTaskServiceTest,
                        public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedSendTest, SendFailsButTheListenerStillHearsCodeOne) {
  const RefusalCase& c = GetParam();
  const yxharness::ChannelOp op =
      c.reply ? yxharness::ChannelOp::kSendQueryWithId : yxharness::ChannelOp::kSendQuery;
  h_.Server().SetSendResult(op, c.channelResult);
  IYXProp* service = Start();
  yxdoubles::RecordingListener listener;
  IYXIQTask* task = NewTask(service);
  task->SetListener(&listener);
  if (c.reply) task->SetReplyTo("r1", "bob@example.com");
  task->SetQuery("get", "yx:a", &empty_, &empty_);
  EXPECT_EQ(task->Send(), -1);
  EXPECT_EQ(listener.Codes(), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(CallsOf(op).size(), 1u);
  if (!c.reply) task->Finish();
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedSendTest,
                         ::testing::Values(RefusalCase{false, 1}, RefusalCase{false, -1},
                                           RefusalCase{false, 128}, RefusalCase{true, 1},
                                           RefusalCase{true, -1}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           const int32_t r = info.param.channelResult;
                           return std::string(info.param.reply ? "Reply" : "Request") +
                                  (r < 0 ? "Minus" : "") + std::to_string(r < 0 ? -r : r);
                         });

TEST_F(IqTaskServiceTest, WithoutChannelNothingIsSent) {
  h_.Server().SetChannelUnavailable(true);
  IYXProp* service = Start();
  ASSERT_EQ(h_.Channel(), nullptr);
  yxdoubles::RecordingListener listener;
  IYXIQTask* request = NewTask(service);
  request->SetListener(&listener);
  request->SetQuery("get", "yx:a", &empty_, &empty_);
  EXPECT_EQ(request->Send(), -1);
  IYXIQTask* reply = NewTask(service);
  reply->SetReplyTo("r1", "");
  reply->SetQuery("result", "yx:a", &empty_, &empty_);
  EXPECT_EQ(reply->Send(), -1);
  EXPECT_EQ(listener.Codes(), (std::vector<int32_t>{0, 1}));
  request->Finish();
}

// Answers come in on the channel's thread; listeners hear them on the worker. Every wake-up of
// the worker calls back every answered task that is not finished yet.
TEST_F(IqTaskServiceTest, AnswersReachTheListenersOnTheWorkerUntilTheTasksAreFinished) {
  IYXProp* service = Start();
  yxdoubles::RecordingListener first, second;
  WatchThread(first);
  WatchThread(second);
  IYXIQTask* a = NewTask(service);
  a->SetListener(&first);
  a->SetQuery("get", "yx:a", &empty_, &empty_);
  ASSERT_EQ(a->Send(), 0);
  const std::string idA = CallsOf(yxharness::ChannelOp::kSendQuery).back().assignedId;
  IYXIQTask* b = NewTask(service);
  b->SetListener(&second);
  b->SetTo("bob@example.com/desk");
  b->SetQuery("get", "yx:b", &empty_, &empty_);
  ASSERT_EQ(b->Send(), 0);
  const std::string idB = CallsOf(yxharness::ChannelOp::kSendQuery).back().assignedId;

  const std::string answerA =
      "<iq xmlns='jabber:client' type='result' id='" + idA + "'><a xmlns='yx:a'/></iq>";
  EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult, answerA), 1);
  EXPECT_EQ(LatestAnswer(first, 1), answerA);
  std::string result;
  EXPECT_EQ(a->GetResult(&result), 0);
  EXPECT_EQ(result, answerA);

  // Bob's answer wakes the worker again: both listeners hear their tasks' answers.
  const std::string answerB =
      "<iq xmlns='jabber:client' type='error' id='" + idB + "' from='bob@example.com/desk'/>";
  EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult, answerB), 1);
  EXPECT_EQ(LatestAnswer(second, 1), answerB);
  EXPECT_EQ(LatestAnswer(first, 2), answerA);

  // Finishing a wakes the worker, which deletes it and calls b once more; a is never heard of
  // again, and its id no longer finds a task.
  const size_t heardA = first.Count(2);
  EXPECT_EQ(a->Finish(), 0);
  EXPECT_EQ(LatestAnswer(second, 2), answerB);
  EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult, answerA), -1);
  // A set from bob under b's id is offered to the tasks too, and replaces the answer.
  const std::string setB =
      "<iq xmlns='jabber:client' type='set' id='" + idB + "' from='bob@example.com/desk'/>";
  EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqSet, setB), 1);
  EXPECT_EQ(LatestAnswer(second, 3), setB);
  EXPECT_EQ(first.Count(2), heardA);
  EXPECT_FALSE(wrongThread_);
  EXPECT_EQ(b->Finish(), 0);
}

TEST_F(IqTaskServiceTest, CreateWithoutOutputStillSucceeds) {
  IYXProp* service = Start();
  EXPECT_EQ(service->CreateIQTask(nullptr), 0);
}

TEST_F(IqTaskServiceTest, ShutdownWithTasksQueuedDeletesThemAndARestartStartsEmpty) {
  IYXProp* service = Start();
  NewTask(service);                       // never sent
  IYXIQTask* waiting = NewTask(service);  // sent, waiting for its answer
  waiting->SetQuery("get", "yx:a", &empty_, &empty_);
  ASSERT_EQ(waiting->Send(), 0);
  NewTask(service)->Finish();           // finished, perhaps not yet deleted
  IYXIQTask* reply = NewTask(service);  // a reply that ended itself
  reply->SetReplyTo("r1", "");
  reply->Send();
  // The leak checker of the sanitizer builds sees any task the shutdown leaves behind.
  EXPECT_EQ(h_.Shutdown(), 0);

  service = Start();
  IYXIQTask* fresh = NewTask(service);
  fresh->SetQuery("get", "yx:b", &empty_, &empty_);
  EXPECT_EQ(fresh->Send(), 0);
  fresh->Finish();
}

}  // namespace
