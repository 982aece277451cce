// The task's own operations: listener codes 0 and 1, sending requests and replies through the
// channel, results, finishing.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "unit/tasks/task_test_support.h"
#include "tests/unit/slot_of.h"

namespace tasktest {
namespace {

// Other modules call tasks and listeners through tables compiled from their own copy of these
// declarations: the slots are the contract, and nobody deletes through the interfaces.
static_assert(!std::has_virtual_destructor_v<IYXIQTask>);
// A virtual destructor would take entries of its own in the function table and move every
// operation declared after it, so callers built from another copy of the declarations would land
// in the wrong function.
static_assert(!std::has_virtual_destructor_v<IIQTaskEvent>);
// False here means the destructor cannot be reached from outside the class, so a delete through an
// interface pointer does not even compile. Without a virtual destructor such a delete would be
// undefined behaviour.
static_assert(!std::is_destructible_v<IYXIQTask>);
static_assert(!std::is_destructible_v<IIQTaskEvent>);

using yxtest::SlotOf;

// The array lists the operations in their contract order, so each one's index is the slot it must
// hold: SetListener 0, Send 4, Finish 7. Adding, removing or reordering a virtual function ahead
// of any of them makes the comparison fail.
TEST(IqTaskInterface, OperationsHoldTheirSlots) {
  // Reading a slot out of a member pointer depends on how the compiler lays such pointers out, so
  // the test skips itself where that layout differs.
  if (!yxtest::kItaniumMemberPointers) GTEST_SKIP() << yxtest::kOtherMemberPointers;
  const long slots[] = {SlotOf(&IYXIQTask::SetListener), SlotOf(&IYXIQTask::SetTo),
                        SlotOf(&IYXIQTask::SetReplyTo),  SlotOf(&IYXIQTask::SetQuery),
                        SlotOf(&IYXIQTask::Send),        SlotOf(&IYXIQTask::HasResult),
                        SlotOf(&IYXIQTask::GetResult),   SlotOf(&IYXIQTask::Finish)};
  for (size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(slots[i], static_cast<long>(i)) << i;
  EXPECT_EQ(SlotOf(&IIQTaskEvent::OnIQTaskEvent), 0);
}

using IqTaskTest = TaskManagerFixture;

// Code 0 arrives during SetQuery itself: no Send and no Pass runs here. Each call notifies again,
// so two queries give two entries, and the missing text is a null pointer rather than an empty
// string.
TEST_F(IqTaskTest, SetQueryCallsTheListenerWithCodeZeroAndNoText) {
  RecordingListener listener;
  IYXIQTask* task = NewTask();
  task->SetListener(&listener);
  EXPECT_EQ(task->SetQuery("get", "yx:a", &empty_, &empty_), 0);
  EXPECT_EQ(task->SetQuery("set", "yx:b", &empty_, &empty_), 0);
  const std::vector<ListenerCall> calls = listener.Calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const ListenerCall& call : calls) {
    EXPECT_EQ(call.code, 0);
    EXPECT_FALSE(call.text.has_value());
    EXPECT_EQ(call.reserved, 0);
  }
  // Without a listener, or once it is removed, nothing is called.
  task->SetListener(nullptr);
  task->SetQuery("get", "yx:c", &empty_, &empty_);
  EXPECT_EQ(listener.Calls().size(), 2u);
}

TEST_F(IqTaskTest, RequestGoesOutWithItsFieldsAndTakesTheChannelsId) {
  RecordingListener listener;
  IYXIQTask* task = NewTask();
  task->SetListener(&listener);
  task->SetTo("bob@example.com/desk");
  StringMap attributes{{"node", "n1"}, {"ver", "2"}};
  StringMap extra{{"x", "y"}};
  // The listener is already set at this point, which is why the codes checked below start with 0.
  task->SetQuery("get", "yx:roster", &attributes, &extra);
  // The task keeps copies: the caller's maps may change or go away.
  attributes["node"] = "changed";
  extra.clear();
  ASSERT_EQ(task->Send(), 0);

  const std::vector<SentIq> sent = channel_.Sent();
  ASSERT_EQ(sent.size(), 1u);
  // A request lets the channel choose the id, while a reply brings its own and is recorded with
  // withId true.
  EXPECT_FALSE(sent[0].withId);
  EXPECT_EQ(sent[0].to, "bob@example.com/desk");
  EXPECT_EQ(sent[0].type, "get");
  EXPECT_EQ(sent[0].xmlns, "yx:roster");
  EXPECT_EQ(sent[0].attributes, (StringMap{{"node", "n1"}, {"ver", "2"}}));
  EXPECT_EQ(sent[0].extra, (StringMap{{"x", "y"}}));
  EXPECT_EQ(listener.Codes(), (std::vector<int32_t>{0, 1}));

  // The answer is expected under the id the channel handed out.
  EXPECT_EQ(Match(Answer("result", "nope", "bob@example.com/desk")), -1);
  EXPECT_EQ(Match(Answer("result", sent[0].id, "bob@example.com/desk")), 1);
  EXPECT_TRUE(task->HasResult());
}

// Null pointers are accepted for the address, the type, the namespace and both maps, and reach the
// channel as empty values. Send still succeeds, so nothing here counts as a required field.
TEST_F(IqTaskTest, NullTextsAndMapsSendAsEmpty) {
  IYXIQTask* task = NewTask();
  task->SetTo(nullptr);
  task->SetQuery(nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(task->Send(), 0);
  const std::vector<SentIq> sent = channel_.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, "");
  EXPECT_EQ(sent[0].type, "");
  EXPECT_EQ(sent[0].xmlns, "");
  EXPECT_TRUE(sent[0].attributes.empty());
}

// A task holds one id at a time. The second Send overwrites the first id, so a late answer to the
// first request matches no task and Match returns -1.
TEST_F(IqTaskTest, RequestSentTwiceIsSentAnewAndTakesTheSecondId) {
  IYXIQTask* task = SentRequest();
  const std::string first = LastId();
  ASSERT_EQ(task->Send(), 0);
  const std::string second = LastId();
  ASSERT_EQ(channel_.Sent().size(), 2u);
  ASSERT_NE(first, second);
  EXPECT_EQ(Match(Answer("result", first)), -1);
  EXPECT_EQ(Match(Answer("result", second)), 1);
}

// The manager sends through the service it was made for, whichever service the module holds
// now (none, or another with a channel of its own).
TEST_F(IqTaskTest, SendGoesThroughTheChannelOfTheManagersOwnService) {
  CYXProp other;
  RecordingChannel otherChannel;
  other.SetQueryChannel(&otherChannel);
  // The cast gives both list elements the type CYXProp*. With a bare nullptr next to &other the
  // list would have no single element type and the loop would not compile.
  for (CYXProp* moduleService : {static_cast<CYXProp*>(nullptr), &other}) {
    Module().service.store(moduleService);
    SentRequest("bob@example.com");
  }
  // One request per round of the loop, both on the fixture's channel.
  EXPECT_EQ(channel_.Sent().size(), 2u);
  EXPECT_TRUE(otherChannel.Sent().empty());
  // otherChannel is declared after other and so is destroyed first. Detaching it here keeps other
  // from holding a pointer to a dead channel.
  other.SetQueryChannel(nullptr);
}

// Every way a send can fail: -1, code 1 all the same, and the id stays what it was.
enum class Failure { kNoChannel, kRefused };

const char* NameOf(Failure failure) {
  switch (failure) {
    case Failure::kNoChannel:
      return "NoChannel";
    case Failure::kRefused:
      return "Refused";
  }
  return "Unknown";
}

// GoogleTest finds this overload through the namespace of its argument, so it has to stay in the
// same namespace as Failure.
void PrintTo(Failure failure, std::ostream* os) { *os << NameOf(failure); }

class FailedSendTest : public TaskManagerFixture, public ::testing::WithParamInterface<Failure> {
 protected:
  // Tests call this just before the Send that is meant to fail, so any earlier request has already
  // gone out normally. One way takes the channel from the service, the other leaves it in place
  // but makes it refuse.
  void Break() {
    switch (GetParam()) {
      case Failure::kNoChannel:
        service_->SetQueryChannel(nullptr);
        break;
      case Failure::kRefused:
        channel_.Refuse(5);
        break;
    }
  }
};

TEST_P(FailedSendTest, RequestKeepsItsIdAndStillNotifies) {
  RecordingListener listener;
  IYXIQTask* task = SentRequest("", &listener);
  const std::string id = LastId();
  Break();
  EXPECT_EQ(task->Send(), -1);
  // Code 0 comes from the query, the first 1 from the successful send inside SentRequest, and the
  // second 1 from the failed one.
  EXPECT_EQ(listener.Codes(), (std::vector<int32_t>{0, 1, 1}));
  EXPECT_EQ(channel_.Sent().size(), 1u);
  // Still waiting under its first id; not finished.
  EXPECT_EQ(Match(Answer("result", id)), 1);
  EXPECT_EQ(manager_->TaskCount(), 1u);
}

// A task that never got an id keeps an empty one, and an answer built without an id matches it.
// The failed Send must therefore neither invent an id nor take the task out of matching.
TEST_P(FailedSendTest, NeverSentRequestKeepsTheEmptyId) {
  IYXIQTask* task = NewTask();
  task->SetQuery("get", "yx:a", &empty_, &empty_);
  Break();
  EXPECT_EQ(task->Send(), -1);
  EXPECT_EQ(Match(Answer("result", std::nullopt)), 1);
  EXPECT_TRUE(task->HasResult());
}

// Nobody waits for an answer to a reply, so Send finishes it whether or not the channel took it.
// Otherwise a failed reply would stay in the queue; here the next pass deletes it.
TEST_P(FailedSendTest, ReplyIsFinishedAllTheSame) {
  RecordingListener listener;
  IYXIQTask* task = NewTask();
  task->SetListener(&listener);
  task->SetReplyTo("r9", "bob@example.com");
  task->SetQuery("result", "yx:a", &empty_, &empty_);
  Break();
  EXPECT_EQ(task->Send(), -1);
  EXPECT_EQ(listener.Codes(), (std::vector<int32_t>{0, 1}));
  Pass();
  EXPECT_EQ(manager_->TaskCount(), 0u);
}

// The last argument supplies the suffix of each test name. GoogleTest requires these to be unique
// and made of letters, digits or underscores, which a new case in NameOf must respect.
INSTANTIATE_TEST_SUITE_P(Ways, FailedSendTest,
                         ::testing::Values(Failure::kNoChannel, Failure::kRefused),
                         [](const ::testing::TestParamInfo<Failure>& info) {
                           return std::string(NameOf(info.param));
                         });

TEST_F(IqTaskTest, ReplyGoesOutWithItsOwnIdAndFinishesItself) {
  RecordingListener listener;
  IYXIQTask* task = NewTask();
  task->SetListener(&listener);
  // SetReplyTo gives the task both its id and its destination, so SetTo is not needed, and it is
  // what makes Send treat the task as a reply.
  ASSERT_EQ(task->SetReplyTo("push-7", "bob@example.com/desk"), 0);
  StringMap attributes{{"a", "1"}};
  task->SetQuery("result", "yx:push", &attributes, &empty_);
  ASSERT_EQ(task->Send(), 0);

  const std::vector<SentIq> sent = channel_.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].withId);
  EXPECT_EQ(sent[0].id, "push-7");
  EXPECT_EQ(sent[0].to, "bob@example.com/desk");
  EXPECT_EQ(sent[0].type, "result");
  EXPECT_EQ(sent[0].xmlns, "yx:push");
  EXPECT_EQ(sent[0].attributes, attributes);
  EXPECT_EQ(listener.Codes(), (std::vector<int32_t>{0, 1}));

  // Finished, not yet deleted: an answer under its id is still taken, but nobody is told.
  EXPECT_EQ(manager_->TaskCount(), 1u);
  EXPECT_EQ(Match(Answer("result", "push-7", "bob@example.com/desk")), 1);
  Pass();
  EXPECT_EQ(manager_->TaskCount(), 0u);
  EXPECT_EQ(listener.Codes(), (std::vector<int32_t>{0, 1}));
  // Gone: the id is free again.
  EXPECT_EQ(Match(Answer("result", "push-7", "bob@example.com/desk")), -1);
}

TEST_F(IqTaskTest, ReplyInReducedModeIsDeletedInsideSend) {
  UseReducedMode();
  IYXIQTask* task = NewTask();
  task->SetReplyTo("r1", "");
  task->SetQuery("result", "yx:a", &empty_, &empty_);
  ASSERT_EQ(task->Send(), 0);
  // No Pass is needed in this mode. The task is already gone when Send returns, so its pointer
  // must not be used again and only the manager is asked.
  EXPECT_EQ(manager_->TaskCount(), 0u);
}

// A listener may end its task from the code 1 call, inside Send. Without a wake-up event a
// finished task is deleted at once, so it must wait until Send is done with it; a reply, which
// Send then finishes itself, is deleted once.
struct FinishOnSentCase {
  const char* name;
  // For a reply Finish takes effect twice, once from the listener and once from Send itself, yet
  // the task may be deleted only once.
  bool reply;
  bool reducedMode;
};

void PrintTo(const FinishOnSentCase& c, std::ostream* os) { *os << c.name; }

class FinishOnSentTest : public TaskManagerFixture,
                         public ::testing::WithParamInterface<FinishOnSentCase> {};

TEST_P(FinishOnSentTest, TaskIsDeletedOnceAfterSend) {
  if (GetParam().reducedMode) UseReducedMode();
  RecordingListener listener;
  IYXIQTask* task = NewTask();
  listener.React([&](int32_t code, const char*) {
    // Code 0 is let through, since it comes from SetQuery and finishing there would end the task
    // before Send is reached.
    if (code == 1) task->Finish();
  });
  task->SetListener(&listener);
  if (GetParam().reply) task->SetReplyTo("r1", "");
  task->SetQuery("get", "yx:a", &empty_, &empty_);
  // Send still reports success although the task was finished halfway through it.
  EXPECT_EQ(task->Send(), 0);
  EXPECT_EQ(listener.Codes(), (std::vector<int32_t>{0, 1}));
  // With the wake-up event the finished task waits for a pass. In reduced mode it must already be
  // gone, so leaving the pass out proves that Send alone deleted it.
  if (!GetParam().reducedMode) Pass();
  EXPECT_EQ(manager_->TaskCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Tasks, FinishOnSentTest,
                         ::testing::Values(FinishOnSentCase{"Request", false, false},
                                           FinishOnSentCase{"Reply", true, false},
                                           FinishOnSentCase{"RequestReduced", false, true},
                                           FinishOnSentCase{"ReplyReduced", true, true}),
                         [](const ::testing::TestParamInfo<FinishOnSentCase>& info) {
                           return std::string(info.param.name);
                         });

// The output string is written only on success, so a caller's earlier value survives the -1. A
// null output gives -1 as well.
TEST_F(IqTaskTest, GetResultWithoutAnswerLeavesTheOutputAlone) {
  IYXIQTask* task = SentRequest();
  EXPECT_FALSE(task->HasResult());
  std::string out = "untouched";
  EXPECT_EQ(task->GetResult(&out), -1);
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(task->GetResult(nullptr), -1);
}

TEST_F(IqTaskTest, GetResultCopiesTheWholeStanzaAsDelivered) {
  IYXIQTask* task = SentRequest();
  // Odd quoting, a namespace prefix and non-ASCII text: stored byte for byte, not re-printed.
  const std::string answer =
      "<iq  type=\"result\" id='" + LastId() +
      "' xmlns='jabber:client'><x:q xmlns:x='yx:t'>gr\xC3\xBC\xC3\x9F</x:q></iq>";
  ASSERT_EQ(Match(answer), 1);
  std::string out = "old";
  // The old content of the string is replaced, not appended to.
  EXPECT_EQ(task->GetResult(&out), 0);
  EXPECT_EQ(out, answer);
  // A null output fails even when there is a result to copy.
  EXPECT_EQ(task->GetResult(nullptr), -1);
}

TEST_F(IqTaskTest, SecondAnswerReplacesTheFirst) {
  RecordingListener listener;
  IYXIQTask* task = SentRequest("", &listener);
  const std::string id = LastId();
  const std::string first = Answer("result", id, "", "<a/>");
  const std::string second = Answer("error", id, "", "<b/>");
  ASSERT_EQ(Match(first), 1);
  // Each answer needs its own pass to be seen. Two answers taken before one pass would give a
  // single call, carrying only the later text.
  Pass();
  ASSERT_EQ(Match(second), 1);
  Pass();
  EXPECT_EQ(Result(task), second);
  const std::vector<ListenerCall> calls = listener.Calls();
  // Codes 0 and 1 from SentRequest come first, so the two results are entries 2 and 3.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].code, 2);
  EXPECT_EQ(calls[2].text, first);
  EXPECT_EQ(calls[3].code, 2);
  EXPECT_EQ(calls[3].text, second);
  EXPECT_EQ(calls[3].reserved, 0);
}

TEST_F(IqTaskTest, FinishDropsTheListener) {
  RecordingListener listener;
  IYXIQTask* task = SentRequest("", &listener);
  ASSERT_EQ(Match(Answer("result", LastId())), 1);
  // The answer is already stored but no pass has delivered it. Finish comes in between, so the
  // pass deletes the task without calling the listener.
  EXPECT_EQ(task->Finish(), 0);
  Pass();
  EXPECT_EQ(listener.Count(2), 0u);
  EXPECT_EQ(manager_->TaskCount(), 0u);
}

// This differs from a send that fails on its channel, where code 1 still arrives: with no manager,
// Send returns -1 before notifying anyone. SetQuery and Finish work without one, so the listener
// sees code 0 alone.
TEST(IqTaskWithoutManager, CannotBeSentAndSendsNoCodeOne) {
  RecordingListener listener;
  CYXIQTask task(nullptr, 0);
  task.SetListener(&listener);
  task.SetTo("bob@example.com");
  const StringMap none;
  task.SetQuery("get", "yx:a", &none, &none);
  EXPECT_EQ(task.Send(), -1);
  EXPECT_EQ(task.Finish(), 0);
  EXPECT_EQ(listener.Codes(), (std::vector<int32_t>{0}));
}

}  // namespace
}  // namespace tasktest
