// The connection's failures against any server: a server that is down at startup leaves the
// module on its no-channel path (CreateQueryInfo null with the reason, requests refused,
// shutdown clean); a server that freezes and is killed mid-run ends the pending work at once
// (the waiting task gets an error, a lookup an empty list) and later sends are refused; when it
// comes back the channel signs in again after a pause, the host tells the module the user was
// signed out and in again, and nothing of the old session is answered into the new one.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "e2e/e2e_module.h"
#include "e2e/e2e_tasks.h"
#include "harness/doubles/recording_listener.h"
#include "host/host_events.h"

namespace {

using yxharness::KindWith;

// A loopback port nobody listens on: bound, read, closed.
uint16_t UnusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

TEST(ServerDownTest, ModuleStartsWithoutChannelAndShutsDownCleanly) {
  e2e::Server server;
  YX_E2E_SERVER_OR_SKIP(server);
  yxharness::XmppAccount account = server.Account("alice");
  account.port = UnusedPort();
  yxharness::Harness h;
  h.UseXmppServer(account);
  ASSERT_TRUE(h.Load(YXPROP_MODULE_PATH)) << h.LoadError();
  EXPECT_EQ(h.Startup(), 0);
  EXPECT_EQ(h.Channel(), nullptr);
  EXPECT_TRUE(h.Records().WaitFor(
      KindWith("channel.Create", {{"result", "null"}, {"reason", "connection refused"}})))
      << h.Records().Dump();
  IYXProp* service = h.Service();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->QueryKnowledgeBase(), -1);
  EXPECT_EQ(service->SendKind23Query(), -1);
  EXPECT_EQ(h.Shutdown(), 0);
}

class ServerKilledTest : public ::testing::Test {
 protected:
  void SetUp() override {
    YX_E2E_SERVER_OR_SKIP(server_);
    std::optional<e2e::DoomedServer> doomed = e2e::DoomedServer::FromEnvironment();
    if (!doomed) GTEST_SKIP() << "no server to kill (scripts/e2e.sh)";
    doomed_ = *doomed;
    // An earlier test may have killed it: it comes back a second later.
    ASSERT_TRUE(doomed_.WaitUntilListening());
    h_.UseXmppServer(doomed_.Account(server_, "alice"));
    ASSERT_TRUE(h_.Load(YXPROP_MODULE_PATH)) << h_.LoadError();
    h_.Startup();
    ASSERT_NE(h_.Channel(), nullptr) << h_.Records().Dump();
  }
  void TearDown() override {
    // A test that failed while the server was frozen leaves it running for the next.
    doomed_.Signal(SIGCONT);
  }
  yxharness::XmppLink& Link() {
    return *static_cast<yxharness::XmppLink*>(h_.Channel()->Link());
  }

  e2e::Server server_;
  e2e::DoomedServer doomed_;
  yxharness::Harness h_;
};

TEST_F(ServerKilledTest, KilledServerEndsPendingWorkAndTheChannelSignsInAgainWhenItIsBack) {
  IYXProp* service = h_.Service();
  yxharness::XmppLink& link = Link();
  // Frozen, the server reads nothing: the ping waits for its answer when the server is killed.
  ASSERT_TRUE(doomed_.Signal(SIGSTOP));
  yxdoubles::RecordingListener listener;
  IYXIQTask* task = e2e::SendTask(h_, &listener, server_.domain, "urn:xmpp:ping");
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(h_.Records().WaitForKind("channel.SendQuery"));
  ASSERT_TRUE(doomed_.Signal(SIGKILL));

  const std::optional<std::string> answer = e2e::FirstAnswer(listener);
  ASSERT_TRUE(answer) << h_.Records().Dump();
  EXPECT_NE(answer->find("type=\"error\""), std::string::npos) << *answer;
  EXPECT_NE(answer->find("connection to the server lost"), std::string::npos) << *answer;
  EXPECT_TRUE(link.Lost());
  // The host tells the module that the user is signed out.
  EXPECT_TRUE(h_.Records().WaitFor(KindWith(
      "events.Deliver", {{"event", std::to_string(kEventWithCode)},
                         {"param1", std::to_string(kCodeClearStore)}})));

  // Down: sends are refused and a lookup ends at once with an empty list.
  EXPECT_EQ(service->QueryKnowledgeBase(), -1);
  uint64_t from = h_.Records().Size();
  std::string name;
  EXPECT_EQ(e2e::ContactResource(h_, "bob@" + server_.domain, &name), -1);
  EXPECT_EQ(h_.Records().Count(KindWith("channel.Deliver", {{"type", "3"}, {"count", "0"}}), from),
            1u);

  // Back a second later: signed in again after a pause or two, and the host says so.
  ASSERT_TRUE(h_.Records().WaitFor(KindWith("xmpp.SignedIn", {{"session", "2"}}),
                                   std::chrono::seconds(20)))
      << h_.Records().Dump();
  EXPECT_GE(h_.Records().CountKind("xmpp.Retry"), 1u);
  EXPECT_TRUE(h_.Records().WaitFor(KindWith(
      "events.Deliver", {{"event", std::to_string(kEventWithCode)},
                         {"param1", std::to_string(kCodeQueryMyUid)}})));
  EXPECT_EQ(link.Sessions(), 2);

  // The old task heard its end once, and nothing of the old session since; a new task is
  // answered in the new one.
  task->Finish();
  EXPECT_EQ(listener.Count(2), 1u);
  yxdoubles::RecordingListener again;
  IYXIQTask* next = e2e::SendTask(h_, &again, server_.domain, "urn:xmpp:ping");
  ASSERT_NE(next, nullptr);
  const std::optional<std::string> pong = e2e::FirstAnswer(again);
  ASSERT_TRUE(pong) << h_.Records().Dump();
  EXPECT_NE(pong->find("type=\"result\""), std::string::npos) << *pong;
  next->Finish();
  EXPECT_EQ(h_.Shutdown(), 0);
}

}  // namespace
