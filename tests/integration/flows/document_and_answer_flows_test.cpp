// The two roads through the loaded module, with the harness playing the server and another
// module of the client: an ACL document leads to the refresh, event 125, the advertisement query
// and its answer as event 130; a changed serial leads to 126, request 23 and the knowledge-base
// query, whose answer is stored, announced as 127 and read back by path; and an IQ task's answer
// reaches its listener with code 2, while forged answers do not.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness/doubles/recording_listener.h"
#include "harness/harness.h"
#include "host/query_info_event.h"
#include "host/yx_property.h"
#include "knowledge_base_reader.h"
#include "module_test.h"
#include "node_entries.h"

namespace {

using yxharness::ChannelCall;
using yxharness::ChannelOp;
using yxharness::Harness;
using yxharness::Record;

using yxtest::Entries;
using yxtest::EntriesOf;
using yxtest::KnowledgeBaseReader;

std::string AclDocument(const std::string& serial) {
  return "<yx xmlns='yx:acl'><acl><interval_time>86400</interval_time><chat>1</chat></acl>"
         "<corp><sn>" + serial + "</sn></corp></yx>";
}

class ChainRoadsTest : public yxtest::ModuleTest {
 protected:
  // The effects of the roads, in timeline order, from position `from` on.
  std::vector<std::string> Effects(uint64_t from) {
    std::vector<std::string> effects;
    for (const Record& r : h_.Records().Since(from)) {
      if (r.kind == "log") effects.push_back("log " + r.Text("line"));
      if (r.kind == "core.FireEvent") effects.push_back("fire " + r.Text("event"));
      if (r.kind == "core.SendEvent") effects.push_back("send " + r.Text("event"));
      if (r.kind == "channel.SendElementQuery") effects.push_back("ask " + r.Text("xmlns"));
      if (r.kind == "channel.SendQuery") effects.push_back("ask " + r.Text("xmlns"));
      if (r.kind == "channel.SendKindQuery") effects.push_back("ask kind " + r.Text("kind"));
    }
    return effects;
  }

  std::vector<ChannelCall> CallsOf(ChannelOp op) {
    std::vector<ChannelCall> found;
    for (const ChannelCall& call : h_.Channel()->Calls()) {
      if (call.op == op) found.push_back(call);
    }
    return found;
  }

  // A request to `to`, sent; its id is the one the channel handed out.
  IYXIQTask* SentTask(IIQTaskEvent* listener, const char* to, const char* xmlns,
                      std::string* id) {
    IYXIQTask* task = nullptr;
    EXPECT_EQ(service_->CreateIQTask(&task), 0);
    if (task == nullptr) return nullptr;
    task->SetListener(listener);
    task->SetTo(to);
    const StringMap attributes{{"node", "n1"}};
    const StringMap none;
    task->SetQuery("get", xmlns, &attributes, &none);
    EXPECT_EQ(task->Send(), 0);
    *id = h_.Channel()->Calls().back().assignedId;
    return task;
  }

  // Outlives the module's worker, which may call it again until its task is finished.
  yxdoubles::RecordingListener listener_;
};

TEST_F(ChainRoadsTest, AclDocumentEndsInTheAdvertisementAsEvent130) {
  h_.Server().AnswerQuery(
      "yx:ad", yxharness::ResultStanza("<ad xmlns='yx:ad' pos='top'><img src='a.png'/></ad>"));
  const uint64_t from = h_.Records().Size();
  ASSERT_EQ(h_.Channel()->DeliverTextAndWait(kResultAclDocument, AclDocument("7")), 0);
  ASSERT_TRUE(h_.Records().WaitFor(yxharness::KindWith("core.SendEvent", {{"event", "130"}}),
                                   yxharness::kDefaultWait, from));
  ASSERT_TRUE(h_.Records().WaitForKind("hostlib.ACLUpdateEventNotify", yxharness::kDefaultWait,
                                       from));
  ASSERT_TRUE(h_.Channel()->WaitIdle());

  // The advertisement's road, with the serial's road beside it (the serial appeared).
  std::vector<std::string> adRoad;
  for (const std::string& e : Effects(from)) {
    if (e != "fire 126" && e != "ask kind 23" && e != "ask yx:kbs") adRoad.push_back(e);
  }
  EXPECT_EQ(adRoad, (std::vector<std::string>{"log yx:acl", "log ACL Update...",
                                              "log ACL Update done", "fire 125", "ask yx:ad",
                                              "send 130"}));
  const auto ads = CallsOf(ChannelOp::kSendElementQuery);
  ASSERT_EQ(ads.size(), 1u);
  EXPECT_EQ(ads[0].element, "ad");
  EXPECT_EQ(ads[0].attributes, (StringMap{{"t", "e"}, {"v", "1.0.0"}}));

  const auto sent = h_.Core().SentEvents();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].eventId, 130);
  EXPECT_EQ(sent[0].text, "<ad xmlns=\"yx:ad\" pos=\"top\"><img src=\"a.png\"/></ad>");
  EXPECT_EQ(sent[0].param2, 0);
  EXPECT_EQ(sent[0].flag, 1);
}

TEST_F(ChainRoadsTest, ChangedSerialEndsInAStoredKnowledgeBaseList) {
  h_.Server().AnswerQuery(
      "yx:kbs", yxharness::ResultStanza("<yx xmlns='yx:kbs'><faq>http://kb/faq</faq>"
                                        "<wiki lang='en'>http://kb/wiki</wiki></yx>"));
  KnowledgeBaseReader reader(service_);
  h_.Events().AddHandler(3, &reader);
  const Entries list = {{"faq", "http://kb/faq"}, {"wiki", "http://kb/wiki"}};

  const uint64_t from = h_.Records().Size();
  ASSERT_EQ(h_.Channel()->DeliverTextAndWait(kResultAclDocument, AclDocument("42")), 0);
  ASSERT_TRUE(h_.Records().WaitFor(yxharness::KindWith("core.FireEvent", {{"event", "127"}}),
                                   yxharness::kDefaultWait, from));
  ASSERT_TRUE(h_.Records().WaitForKind("hostlib.ACLUpdateEventNotify", yxharness::kDefaultWait,
                                       from));
  ASSERT_TRUE(h_.Channel()->WaitIdle());

  std::vector<std::string> kbRoad;
  for (const std::string& e : Effects(from)) {
    if (e != "fire 125" && e != "ask yx:ad") kbRoad.push_back(e);
  }
  EXPECT_EQ(kbRoad,
            (std::vector<std::string>{"log yx:acl", "log ACL Update...", "log ACL Update done",
                                      "fire 126", "ask kind 23", "ask yx:kbs", "fire 127"}));
  const auto kbs = CallsOf(ChannelOp::kSendQuery);
  ASSERT_EQ(kbs.size(), 1u);
  EXPECT_EQ(kbs[0].attributes, (StringMap{{"cid", "corp1"}, {"type", "e"}}));

  // Announced when it was there to be read, and read back by path afterwards.
  EXPECT_EQ(reader.Reads(), (std::vector<std::optional<Entries>>{list}));
  CYXProperty* node = nullptr;
  ASSERT_EQ(service_->GetPropNode(u"addons/kbs", &node), 0);
  EXPECT_EQ(EntriesOf(node), list);
  CYXProperty* listed = nullptr;
  EXPECT_EQ(service_->GetPropList(u"addons/kbs", &listed), 0);
  EXPECT_EQ(listed, node);
  // The loaded document is there beside it.
  char16_t value[8] = {};
  EXPECT_EQ(service_->GetCorpValue(0, u"sn", value, 8), 2);

  // The same serial again: 125 only, no second knowledge-base query.
  const uint64_t again = h_.Records().Size();
  ASSERT_EQ(h_.Channel()->DeliverTextAndWait(kResultAclDocument, AclDocument("42")), 0);
  ASSERT_TRUE(h_.Records().WaitForKind("hostlib.ACLUpdateEventNotify", yxharness::kDefaultWait,
                                       again));
  ASSERT_TRUE(h_.Channel()->WaitIdle());
  EXPECT_EQ(h_.Records().Count(yxharness::KindWith("core.FireEvent", {{"event", "126"}}), again),
            0u);
  EXPECT_EQ(CallsOf(ChannelOp::kSendQuery).size(), 1u);
  h_.Events().RemoveHandler(&reader);
}

// Another module asks for the list again while it still holds the one it read at 127: the new
// answer is stored and announced as the first was, and the list it holds keeps its entries.
TEST_F(ChainRoadsTest, AListAskedForAgainIsAnnouncedAsBeforeWhileTheHeldOneKeepsItsEntries) {
  h_.Server().AnswerQuery("yx:kbs",
                          yxharness::ResultStanza("<yx xmlns='yx:kbs'><faq>one</faq></yx>"));
  KnowledgeBaseReader reader(service_);
  h_.Events().AddHandler(3, &reader);
  const Entries first = {{"faq", "one"}};
  const Entries second = {{"faq", "two"}, {"wiki", "w"}};
  const uint64_t from = h_.Records().Size();
  ASSERT_EQ(h_.Channel()->DeliverTextAndWait(kResultAclDocument, AclDocument("42")), 0);
  ASSERT_TRUE(h_.Records().WaitFor(yxharness::KindWith("core.FireEvent", {{"event", "127"}}),
                                   yxharness::kDefaultWait, from));
  ASSERT_TRUE(h_.Channel()->WaitIdle());
  CYXProperty* held = nullptr;
  ASSERT_EQ(service_->GetPropNode(u"addons/kbs", &held), 0);
  ASSERT_EQ(EntriesOf(held), first);

  h_.Server().AnswerQuery(
      "yx:kbs", yxharness::ResultStanza("<yx xmlns='yx:kbs'><faq>two</faq><wiki>w</wiki></yx>"));
  const uint64_t again = h_.Records().Size();
  ASSERT_EQ(service_->QueryKnowledgeBase(), 0);
  ASSERT_TRUE(h_.Records().WaitFor(yxharness::KindWith("core.FireEvent", {{"event", "127"}}),
                                   yxharness::kDefaultWait, again));
  ASSERT_TRUE(h_.Channel()->WaitIdle());
  EXPECT_EQ(Effects(again), (std::vector<std::string>{"ask yx:kbs", "fire 127"}));
  EXPECT_EQ(reader.Reads(), (std::vector<std::optional<Entries>>{first, second}));
  EXPECT_EQ(EntriesOf(held), first);
  CYXProperty* current = nullptr;
  ASSERT_EQ(service_->GetPropList(u"addons/kbs", &current), 0);
  EXPECT_EQ(EntriesOf(current), second);
  h_.Events().RemoveHandler(&reader);
}

TEST_F(ChainRoadsTest, TaskAnswerReachesItsListenerWithCode2) {
  h_.Server().AnswerQuery("yx:vcard",
                          yxharness::ResultStanza("<vcard xmlns='yx:vcard'><n>Bob</n></vcard>"));
  yxdoubles::RecordingListener& listener = listener_;
  std::string id;
  IYXIQTask* task = SentTask(&listener, "", "yx:vcard", &id);
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(listener.WaitFor(2, 1, yxharness::kDefaultWait));
  const auto answer = listener.Last(2);
  ASSERT_TRUE(answer.has_value());
  const std::string stanza = "<iq xmlns=\"jabber:client\" type=\"result\" id=\"" + id +
                             "\"><vcard xmlns='yx:vcard'><n>Bob</n></vcard></iq>";
  EXPECT_EQ(answer->text, stanza);
  EXPECT_EQ(answer->reserved, 0);
  std::string result;
  EXPECT_EQ(task->GetResult(&result), 0);
  EXPECT_EQ(result, stanza);
  // The answer was the task's: consumed by the dispatcher with 1. The worker may call the
  // listener before the channel's thread has come back from the delivery.
  ASSERT_TRUE(h_.Channel()->WaitIdle());
  const auto delivered = h_.Records().OfKind("channel.OnQueryInfo");
  ASSERT_FALSE(delivered.empty());
  EXPECT_EQ(delivered.back().Text("result"), "1");
  EXPECT_EQ(task->Finish(), 0);
}

// Answers for a task addressed to a contact: only that contact's answer reaches the listener;
// answers from anyone else with the same id, or without sender, are not the task's (-1).
TEST_F(ChainRoadsTest, ForgedAnswersDoNotReachTheListener) {
  yxdoubles::RecordingListener& listener = listener_;
  std::string id;
  IYXIQTask* task = SentTask(&listener, "bob@example.com/desk", "yx:vcard", &id);
  ASSERT_NE(task, nullptr);
  auto answerFrom = [&](const std::string& from, const std::string& inner) {
    std::string stanza = "<iq xmlns='jabber:client' type='result' id='" + id + "'";
    if (!from.empty()) stanza += " from='" + from + "'";
    return stanza + ">" + inner + "</iq>";
  };
  const struct Forged {
    const char* from;
    const char* inner;
  } forged[] = {
      {"mallory@example.com/desk", "<vcard xmlns='yx:vcard'/>"},
      {"bob@example.com/other", "<vcard xmlns='yx:vcard'/>"},
      {"bob@example.com", "<vcard xmlns='yx:vcard'/>"},
      {"", "<vcard xmlns='yx:vcard'/>"},
      // Dressed as a server push: not the user's side, so an ordinary answer, and not bob's.
      {"mallory@example.com", "<yx xmlns='yx:kbs'><faq>evil</faq></yx>"},
      {"mallory@example.com", "<ad xmlns='yx:ad'/>"},
  };
  for (const Forged& f : forged) {
    SCOPED_TRACE(std::string("from '") + f.from + "' " + f.inner);
    EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult, answerFrom(f.from, f.inner)), -1);
  }
  EXPECT_FALSE(task->HasResult());
  EXPECT_EQ(service_->GetPropNode(u"addons/kbs", nullptr), -1);
  EXPECT_TRUE(h_.Core().SentEvents().empty());
  EXPECT_EQ(listener.Count(2), 0u);

  // Bob's own answer (user and domain compared without letter case) is the task's. Even dressed as a push
  // it goes to the task: it changes nothing of the client's own.
  const std::string genuine =
      answerFrom("Bob@Example.com/desk", "<yx xmlns='yx:kbs'><faq>bob</faq></yx>");
  EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult, genuine), 1);
  ASSERT_TRUE(listener.WaitFor(2, 1, yxharness::kDefaultWait));
  const auto answer = listener.Last(2);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->text, genuine);
  EXPECT_EQ(service_->GetPropNode(u"addons/kbs", nullptr), -1);
  EXPECT_TRUE(h_.Core().FiredEvents().empty());
  EXPECT_EQ(task->Finish(), 0);
}

}  // namespace
