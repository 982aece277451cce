// IQ tasks of another module against the server's real services: answered and delivered to
// their listeners; a query nobody serves comes back as an error and is delivered as such; an
// answer forged by another account with the task's id is not taken, and neither is a forged
// sign-off push, which the channel refuses so the sender is not left waiting.
#include <gtest/gtest.h>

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
      {"jabber:iq:version", "<name>Prosody</name>"},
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

TEST_F(ServicesTest, ForgedAnswerAndForgedPushFromAnotherAccountAreNotTaken) {
  ASSERT_TRUE(WaitForSignInRoads());
  e2e::Peer bob(server_.Account("bob", "yxprop"));
  ASSERT_TRUE(bob.Up());
  const std::string alice = Link().BoundJid();

  // A task to the server, which answers it late; bob answers first with the task's id (the
  // server stamps his address on it). The channel delivers it, the module does not take it.
  yxdoubles::RecordingListener listener;
  std::string id;
  const std::string control(yxharness::kNsControl);
  IYXIQTask* task = Send(&listener, server_.domain, control.c_str(), &id);
  ASSERT_NE(task, nullptr);
  const uint64_t from = h_.Records().Size();
  ASSERT_TRUE(bob.Link().SendRaw("<iq type='result' id='" + id + "' to='" + alice +
                                 "'><query xmlns='" + control + "'>forged</query></iq>"));
  const std::optional<std::string> answer = e2e::FirstAnswer(listener);
  ASSERT_TRUE(answer) << h_.Records().Dump();
  EXPECT_NE(answer->find(">late<"), std::string::npos) << *answer;
  EXPECT_EQ(listener.Count(2), 1u);
  EXPECT_EQ(h_.Records().Count(yxharness::KindWith("channel.OnQueryInfo",
                                                   {{"type", "24"}, {"result", "-1"}}),
                               from),
            1u)
      << h_.Records().Dump();
  task->Finish();

  // A sign-off push forged by bob: not taken, no event 111, and bob gets the standard error.
  const uint64_t pushFrom = h_.Records().Size();
  ASSERT_TRUE(bob.Link().SendRaw("<iq type='set' id='forged-off' to='" + alice +
                                 "'><yx xmlns='yx:bind' act='off' msg='gotcha'/></iq>",
                                 "forged-off", alice));
  const std::optional<std::string> refused = bob.WaitForText("forged-off");
  ASSERT_TRUE(refused) << bob.Records().Dump();
  EXPECT_NE(refused->find("service-unavailable"), std::string::npos) << *refused;
  EXPECT_EQ(h_.Records().Count(yxharness::KindWith("core.SendEvent", {{"event", "111"}}), pushFrom),
            0u);
}

}  // namespace
