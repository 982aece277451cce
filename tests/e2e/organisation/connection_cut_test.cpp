// A connection that the bundled server cuts (test control) while a task waits for its late
// answer: the task gets the channel's error at once, sends are refused until the channel has
// signed in again, and a lookup ends with an empty list. A server that cuts every session soon
// after it began is asked again after ever longer pauses.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "e2e/e2e_module.h"
#include "e2e/e2e_tasks.h"
#include "harness/doubles/recording_listener.h"

namespace {

class ConnectionCutTest : public e2e::OrganisationTest {};

TEST_F(ConnectionCutTest, ServerCuttingTheConnectionEndsPendingWork) {
  ASSERT_TRUE(WaitForSignInRoads());
  yxdoubles::RecordingListener listener;
  // The server answers this query only after 300 ms.
  IYXIQTask* task =
      e2e::SendTask(h_, &listener, server_.domain, std::string(yxharness::kNsControl));
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(Link().SendRaw("<iq type='set' id='drop'><drop xmlns='" +
                             std::string(yxharness::kNsControl) + "'/></iq>"));

  const std::optional<std::string> answer = e2e::FirstAnswer(listener);
  ASSERT_TRUE(answer) << h_.Records().Dump();
  EXPECT_NE(answer->find("type=\"error\""), std::string::npos) << *answer;
  EXPECT_NE(answer->find("connection to the server lost"), std::string::npos) << *answer;
  EXPECT_TRUE(Link().Lost());
  task->Finish();

  // Until the channel is signed in again (a quarter of a second later) sends are refused.
  if (!Link().WaitUntilUp(std::chrono::milliseconds(0))) {
    const uint64_t from = h_.Records().Size();
    EXPECT_EQ(service_->QueryKnowledgeBase(), -1);
    std::string name;
    EXPECT_EQ(e2e::ContactResource(h_, "bob@" + server_.domain, &name), -1);
    EXPECT_EQ(h_.Records().Count(
                  yxharness::KindWith("channel.Deliver", {{"type", "3"}, {"count", "0"}}), from),
              1u);
  }
  EXPECT_TRUE(h_.Records().WaitFor(yxharness::KindWith("xmpp.SignedIn", {{"session", "2"}})))
      << h_.Records().Dump();
}

TEST_F(ConnectionCutTest, SessionsCutSoonAfterTheyBeganLengthenThePause) {
  const std::string drop =
      "<iq type='set' id='drop'><drop xmlns='" + std::string(yxharness::kNsControl) + "'/></iq>";
  for (int session = 1; session <= 3; ++session) {
    SCOPED_TRACE(session);
    ASSERT_TRUE(WaitForRecord("xmpp.SignedIn", {{"session", std::to_string(session)}}))
        << h_.Records().Dump();
    const uint64_t from = h_.Records().Size();
    ASSERT_TRUE(Link().SendRaw(drop));
    const std::string pause = std::to_string(250 << (session - 1));
    EXPECT_TRUE(WaitForRecord("xmpp.Retry", {{"in", pause}}, from)) << h_.Records().Dump();
  }
}

}  // namespace
