// The bundled server restarted in the middle of the module's day: the day's first roads taken,
// the server frozen with a task waiting and killed, the task ended by the channel, the store
// emptied by the host's word; when the server is back the channel signs in again, the day's
// roads are taken again from the new session's document, and the old task hears nothing more.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

#include "e2e/e2e_module.h"
#include "e2e/e2e_tasks.h"
#include "harness/doubles/recording_listener.h"

namespace {

class RestartDayTest : public e2e::OrganisationTest {
 protected:
  void SetUp() override {
    YX_E2E_SERVER_OR_SKIP(server_);
    YX_E2E_ORGANISATION_OR_SKIP(server_);
    std::optional<e2e::DoomedServer> doomed = e2e::DoomedServer::FromEnvironment();
    if (!doomed) GTEST_SKIP() << "no server to kill (scripts/e2e.sh)";
    doomed_ = *doomed;
    ASSERT_TRUE(doomed_.WaitUntilListening());
    h_.UseXmppServer(doomed_.Account(server_, "alice"));
    yxtest::ModuleTest::SetUp();
  }
  void TearDown() override {
    doomed_.Signal(SIGCONT);
    e2e::OrganisationTest::TearDown();
  }
  e2e::DoomedServer doomed_;
};

TEST_F(RestartDayTest, DayGoesOnAfterTheServerComesBack) {
  ASSERT_TRUE(WaitForSignInRoads());
  EXPECT_EQ(CorpValue(u"sn"), "S-1");
  // A pushed document with a new serial: the store holds what only this session said.
  uint64_t from = h_.Records().Size();
  AskForPush("acl");
  ASSERT_TRUE(WaitForEvent("core.FireEvent", 127, from)) << h_.Records().Dump();
  EXPECT_EQ(CorpValue(u"sn"), "S-2");

  ASSERT_TRUE(doomed_.Signal(SIGSTOP));
  yxdoubles::RecordingListener listener;
  IYXIQTask* task = e2e::SendTask(h_, &listener, server_.domain, std::string(yxharness::kNsControl));
  ASSERT_NE(task, nullptr);
  from = h_.Records().Size();
  ASSERT_TRUE(doomed_.Signal(SIGKILL));
  const std::optional<std::string> answer = e2e::FirstAnswer(listener);
  ASSERT_TRUE(answer) << h_.Records().Dump();
  EXPECT_NE(answer->find("connection to the server lost"), std::string::npos) << *answer;
  ASSERT_TRUE(WaitForRecord("xmpp.Lost", {}, from));
  // The host's word that the user is signed out comes once the session's work has ended; the
  // module has acted on it when its handler returned.
  ASSERT_TRUE(WaitForRecord("events.OnEvent", {{"event", "101"}, {"param1", "6"}}, from));
  EXPECT_EQ(CorpValue(u"sn"), "<-10>");

  // Back: a new session, the sign-in document again, both roads again.
  ASSERT_TRUE(h_.Records().WaitFor(yxharness::KindWith("xmpp.SignedIn", {{"session", "2"}}),
                                   std::chrono::seconds(20), from))
      << h_.Records().Dump();
  EXPECT_TRUE(WaitForSignInRoads(from));
  EXPECT_EQ(CorpValue(u"sn"), "S-1");
  EXPECT_EQ(AclValue(u"interval_time"), "600");

  // The old task heard its end once; its query was never sent again into the new session, which
  // would have answered it "late" 300 ms after.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(listener.Count(2), 1u);
  for (const yxharness::Record& r : h_.Records().OfKind("channel.Deliver", from)) {
    EXPECT_EQ(r.Text("payload").find(">late<"), std::string::npos) << r.Text("payload");
  }
  task->Finish();
}

}  // namespace
