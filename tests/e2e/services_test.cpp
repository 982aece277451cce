// IQ tasks of another module against any server's standard services: answered and delivered to
// their listeners, with what this server says of itself; a query nobody serves comes back as an
// error and is delivered as such; answers from an address the server spells in another letter
// case close their query; what the wire said (xml:lang) reaches the module as it was.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_module.h"
#include "harness/doubles/recording_listener.h"

namespace {

class ServicesTest : public e2e::ModuleTest {
 protected:
  // A task to `to` with a query in `xmlns`, sent; its id as the channel handed it out.
  IYXIQTask* Send(IIQTaskEvent* listener, const std::string& to, const char* xmlns,
                  std::string* id = nullptr) {
    IYXIQTask* task = nullptr;
    EXPECT_EQ(service_->CreateIQTask(&task), 0);
    if (task == nullptr) return nullptr;
    task->SetListener(listener);
    task->SetTo(to.c_str());
    const StringMap none;
    task->SetQuery("get", xmlns, &none, &none);
    EXPECT_EQ(task->Send(), 0);
    if (id != nullptr) *id = h_.Channel()->Calls().back().assignedId;
    return task;
  }
};

TEST_F(ServicesTest, ServerServicesAnswerTasks) {
  struct Case {
    const char* xmlns;
    const char* expected;  // a part of the answer's text
  };
  const Case cases[] = {
      {"jabber:iq:version", "<name>"},
      {"urn:xmpp:ping", "type=\"result\""},
      {"http://jabber.org/protocol/disco#info", "<identity"},
      {"urn:xmpp:time", "<utc>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xmlns);
    yxdoubles::RecordingListener listener;
    IYXIQTask* task = Send(&listener, server_.domain, c.xmlns);
    ASSERT_NE(task, nullptr);
    const std::optional<std::string> answer = e2e::FirstAnswer(listener);
    ASSERT_TRUE(answer) << h_.Records().Dump();
    EXPECT_EQ(answer->rfind("<iq xmlns=\"jabber:client\"", 0), 0u) << *answer;
    EXPECT_NE(answer->find(c.expected), std::string::npos) << *answer;
    EXPECT_NE(answer->find("from=\"" + server_.domain + "\""), std::string::npos) << *answer;
    // The server names itself; whatever the name, it is there.
    if (std::string(c.xmlns) == "jabber:iq:version") {
      EXPECT_EQ(answer->find("<name></name>"), std::string::npos) << *answer;
      EXPECT_EQ(answer->find("<name/>"), std::string::npos) << *answer;
    }
    std::string result;
    EXPECT_EQ(task->GetResult(&result), 0);
    EXPECT_EQ(result, *answer);
    task->Finish();
  }
}

// Senders hold the task manager's lock across the channel's send while the channel's thread
// delivers answers into MatchAnswer, which takes the same lock: neither may wait for the other.
TEST_F(ServicesTest, TasksSentFromManyThreadsWhileAnswersArriveAreAllAnswered) {
  constexpr int kThreads = 4;
  constexpr int kTasksEach = 40;
  std::vector<std::thread> senders;
  std::vector<int> answered(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kTasksEach; ++i) {
        yxdoubles::RecordingListener listener;
        IYXIQTask* task = Send(&listener, server_.domain, "urn:xmpp:ping");
        if (task == nullptr) return;
        if (e2e::FirstAnswer(listener)) ++answered[t];
        task->Finish();
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(answered[t], kTasksEach) << "thread " << t;
}

TEST_F(ServicesTest, QueryNobodyServesIsDeliveredAsTheServersError) {
  yxdoubles::RecordingListener listener;
  IYXIQTask* task = Send(&listener, server_.domain, "urn:yxprop:nobody-serves-this");
  ASSERT_NE(task, nullptr);
  const std::optional<std::string> answer = e2e::FirstAnswer(listener);
  ASSERT_TRUE(answer) << h_.Records().Dump();
  EXPECT_NE(answer->find("type=\"error\""), std::string::npos) << *answer;
  EXPECT_NE(answer->find("service-unavailable"), std::string::npos) << *answer;
  task->Finish();
}

// The module compares the sender as XMPP does; so does the channel, which would otherwise keep
// the id open and make up a "connection lost" answer for it when the session ends.
TEST_F(ServicesTest, AnswerFromTheSameAddressInOtherLetterCaseClosesItsQuery) {
  e2e::Peer bob(server_.Account("bob", "yxprop"));
  ASSERT_TRUE(bob.Up());
  std::string upper = bob.Link().BoundJid();
  const size_t slash = upper.find('/');
  for (size_t i = 0; i < slash; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  yxdoubles::RecordingListener listener;
  IYXIQTask* task = Send(&listener, upper, "jabber:iq:version");
  ASSERT_NE(task, nullptr);
  const std::optional<std::string> answer = e2e::FirstAnswer(listener);
  ASSERT_TRUE(answer) << h_.Records().Dump();
  EXPECT_NE(answer->find("service-unavailable"), std::string::npos) << *answer;

  const uint64_t from = h_.Records().Size();
  Link().SignOut();
  // The host hears of the sign-out once the session's pending work has ended.
  ASSERT_TRUE(WaitForRecord("events.Deliver", {{"event", "101"}, {"param1", "6"}}, from))
      << h_.Records().Dump();
  EXPECT_EQ(listener.Count(2), 1u) << h_.Records().Dump();
  EXPECT_EQ(h_.Records().Count(yxharness::KindWith("channel.Deliver", {{"type", "24"}}), from), 0u)
      << h_.Records().Dump();
  task->Finish();
}

// The XMPP library reads xml:lang as "lang"; the module is given what the wire said.
TEST_F(ServicesTest, LanguageOfTheWireReachesTheModule) {
  e2e::Peer bob(server_.Account("bob", "yxprop"));
  ASSERT_TRUE(bob.Up());
  const std::string alice = Link().BoundJid();
  const uint64_t from = h_.Records().Size();
  ASSERT_TRUE(bob.Link().SendRaw("<iq type='set' id='lang-1' xml:lang='de' to='" + alice +
                                 "'><query xmlns='urn:example:nobody' xml:lang='fr'/></iq>",
                                 "lang-1", alice));
  ASSERT_TRUE(bob.WaitForText("lang-1")) << bob.Records().Dump();
  std::vector<yxharness::Record> sets;
  for (const yxharness::Record& r : h_.Records().OfKind("channel.Deliver", from)) {
    if (r.Text("type") == "25") sets.push_back(r);
  }
  ASSERT_EQ(sets.size(), 1u) << h_.Records().Dump();
  const std::string payload = sets[0].Text("payload");
  EXPECT_NE(payload.find("xml:lang=\"de\""), std::string::npos) << payload;
  EXPECT_NE(payload.find("xml:lang=\"fr\""), std::string::npos) << payload;
  EXPECT_EQ(payload.find(" lang="), std::string::npos) << payload;
}

// RFC 6121 2.1.6: a client answers the server's roster push with a result; the module is not
// asked (the roster is the host's).
TEST_F(ServicesTest, RosterPushFromTheServerIsAcknowledged) {
  e2e::Peer otherPlace(server_.Account("alice", "roster"));
  ASSERT_TRUE(otherPlace.Up());
  const uint64_t from = h_.Records().Size();
  ASSERT_TRUE(otherPlace.Link().SendRaw(
      "<iq type='set' id='roster-1'><query xmlns='jabber:iq:roster'><item jid='zed@" +
          server_.domain + "' name='Zed'/></query></iq>",
      "roster-1", ""));
  ASSERT_TRUE(h_.Records().WaitForKind("xmpp.RosterPush", yxharness::kDefaultWait, from))
      << h_.Records().Dump();
  ASSERT_TRUE(otherPlace.WaitForText("roster-1")) << otherPlace.Records().Dump();
  EXPECT_EQ(h_.Records().CountKind("xmpp.Refused", from), 0u) << h_.Records().Dump();
  EXPECT_EQ(h_.Records().Count(yxharness::KindWith("channel.Deliver", {{"type", "25"}}), from), 0u);
  // The roster is left as it was.
  ASSERT_TRUE(otherPlace.Link().SendRaw(
      "<iq type='set' id='roster-2'><query xmlns='jabber:iq:roster'><item jid='zed@" +
          server_.domain + "' subscription='remove'/></query></iq>",
      "roster-2", ""));
  EXPECT_TRUE(otherPlace.WaitForText("roster-2"));
}

}  // namespace
