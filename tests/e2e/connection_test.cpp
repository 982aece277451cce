// The connection's failures: a server that is down at startup leaves the module on its
// no-channel path (CreateQueryInfo null, requests refused, shutdown clean); a connection that the
// server cuts, or a server process killed mid-run, ends the pending work at once (the waiting
// task gets an error, a lookup an empty list), later sends are refused, and shutdown does not
// hang.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>

#include <optional>
#include <string>

#include "e2e/e2e_module.h"
#include "harness/doubles/recording_listener.h"

namespace {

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
      yxharness::KindWith("channel.Create", {{"result", "null"}, {"reason", "connection refused"}})))
      << h.Records().Dump();
  IYXProp* service = h.Service();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->QueryKnowledgeBase(), -1);
  EXPECT_EQ(service->SendKind23Query(), -1);
  EXPECT_EQ(h.Shutdown(), 0);
}

// A task the server answers late is waiting when `cut` ends the connection: it gets the
// channel's error answer at once; then sends are refused and a lookup ends with an empty list.
void ExpectPendingWorkToEnd(yxharness::Harness& h, const std::string& domain,
                            const std::function<void()>& cut) {
  IYXProp* service = h.Service();
  yxdoubles::RecordingListener listener;
  IYXIQTask* task = nullptr;
  ASSERT_EQ(service->CreateIQTask(&task), 0);
  task->SetListener(&listener);
  task->SetTo(domain.c_str());
  const StringMap none;
  const std::string control(yxharness::kNsControl);
  task->SetQuery("get", control.c_str(), &none, &none);
  ASSERT_EQ(task->Send(), 0);
  cut();

  const std::optional<std::string> answer = e2e::FirstAnswer(listener);
  ASSERT_TRUE(answer) << h.Records().Dump();
  EXPECT_NE(answer->find("type=\"error\""), std::string::npos) << *answer;
  EXPECT_NE(answer->find("connection to the server lost"), std::string::npos) << *answer;
  EXPECT_TRUE(static_cast<yxharness::XmppLink*>(h.Channel()->Link())->Lost());
  task->Finish();

  EXPECT_EQ(service->QueryKnowledgeBase(), -1);
  const uint64_t from = h.Records().Size();
  char16_t out[1024] = {};
  const std::u16string bob = yxplatform::Utf8ToWide("bob@" + domain);
  EXPECT_EQ(service->LookupResource(bob.c_str(), out), -1);
  EXPECT_EQ(h.Records().Count(
                yxharness::KindWith("channel.Deliver", {{"type", "3"}, {"count", "0"}}), from),
            1u);
  EXPECT_EQ(h.Shutdown(), 0);
}

class ConnectionLostTest : public e2e::ModuleTest {};

TEST_F(ConnectionLostTest, ServerCuttingTheConnectionEndsPendingWork) {
  ASSERT_TRUE(WaitForSignInRoads());
  ExpectPendingWorkToEnd(h_, server_.domain, [this] {
    ASSERT_TRUE(Link().SendRaw("<iq type='set' id='drop'><drop xmlns='" +
                               std::string(yxharness::kNsControl) + "'/></iq>"));
  });
}

// scripts/e2e.sh starts a second server for this test alone (YXPROP_E2E_DOOMED_SERVER, its
// process id in YXPROP_E2E_DOOMED_PID), which the test kills.
TEST(ServerKilledTest, KilledServerEndsPendingWork) {
  e2e::Server server;
  YX_E2E_SERVER_OR_SKIP(server);
  const char* doomed = std::getenv("YXPROP_E2E_DOOMED_SERVER");
  const char* doomedPid = std::getenv("YXPROP_E2E_DOOMED_PID");
  const std::optional<yxharness::ServerAddress> address =
      doomed != nullptr ? yxharness::ParseServerAddress(doomed) : std::nullopt;
  if (!address || doomedPid == nullptr) GTEST_SKIP() << "no server to kill (scripts/e2e.sh)";
  yxharness::XmppAccount account = server.Account("alice");
  account.host = address->host;
  account.port = address->port;
  yxharness::Harness h;
  h.UseXmppServer(account);
  ASSERT_TRUE(h.Load(YXPROP_MODULE_PATH)) << h.LoadError();
  h.Startup();
  ASSERT_NE(h.Channel(), nullptr) << h.Records().Dump();
  ASSERT_TRUE(h.Records().WaitFor(yxharness::KindWith("core.FireEvent", {{"event", "127"}})));
  ExpectPendingWorkToEnd(h, server.domain, [doomedPid] {
    ASSERT_EQ(kill(static_cast<pid_t>(std::atol(doomedPid)), SIGKILL), 0);
  });
}

}  // namespace
