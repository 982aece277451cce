// The connection's failures: a server that is down at startup leaves the module on its
// no-channel path (CreateQueryInfo null, requests refused, shutdown clean); a connection cut by
// the server mid-run ends the pending work at once (the waiting task gets an error, a lookup an
// empty list), later sends are refused, and shutdown does not hang.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "e2e/e2e_module.h"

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

class TextListener final : public IIQTaskEvent {
 public:
  int32_t OnIQTaskEvent(int32_t code, const char* text, int32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (code == 2 && !answer_) answer_ = text != nullptr ? text : "<null>";
    changed_.notify_all();
    return 0;
  }
  std::optional<std::string> Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return answer_.has_value(); });
    return answer_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> answer_;
};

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
      yxharness::KindWith("channel.Create", {{"result", "null"}, {"reason", "server unreachable"}})));
  IYXProp* service = h.Service();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->QueryKnowledgeBase(), -1);
  EXPECT_EQ(service->SendKind23Query(), -1);
  EXPECT_EQ(h.Shutdown(), 0);
}

class ConnectionLostTest : public e2e::ModuleTest {};

TEST_F(ConnectionLostTest, PendingWorkEndsAndLaterSendsAreRefused) {
  ASSERT_TRUE(WaitForSignInRoads());
  // A task the server answers late; the connection is cut before that.
  TextListener listener;
  IYXIQTask* task = nullptr;
  ASSERT_EQ(service_->CreateIQTask(&task), 0);
  task->SetListener(&listener);
  task->SetTo(server_.domain.c_str());
  const StringMap none;
  const std::string control(yxharness::kNsControl);
  task->SetQuery("get", control.c_str(), &none, &none);
  ASSERT_EQ(task->Send(), 0);
  ASSERT_TRUE(Link().SendRaw("<iq type='set' id='drop'><drop xmlns='" + control + "'/></iq>"));

  const std::optional<std::string> answer = listener.Wait();
  ASSERT_TRUE(answer) << h_.Records().Dump();
  EXPECT_NE(answer->find("type=\"error\""), std::string::npos) << *answer;
  EXPECT_NE(answer->find("connection to the server lost"), std::string::npos) << *answer;
  EXPECT_TRUE(Link().Lost());
  task->Finish();

  // Nothing more goes out; a lookup ends with an empty list instead of waiting.
  EXPECT_EQ(service_->QueryKnowledgeBase(), -1);
  const uint64_t from = h_.Records().Size();
  char16_t out[1024] = {};
  const std::u16string bob = yxplatform::Utf8ToWide(server_.Jid("bob"));
  EXPECT_EQ(service_->LookupResource(bob.c_str(), out), -1);
  EXPECT_EQ(h_.Records().Count(yxharness::KindWith("channel.Deliver", {{"type", "3"}, {"count", "0"}}),
                               from),
            1u);
  EXPECT_EQ(h_.Shutdown(), 0);
}

}  // namespace
