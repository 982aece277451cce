// Why a linked channel could not sign in, as CreateQueryInfo's record says it: a server that
// requires STARTTLS (this channel speaks plain XMPP on loopback only), one that offers no
// mechanism the client knows, nobody listening, an address off the loopback interface. The
// servers here are a few lines of a fake one on loopback that answer the stream's opening with
// their features and nothing more.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "harness/harness.h"

namespace {

constexpr char kStreamHead[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='fake' from='yx.test' version='1.0'>";

// Answers the first connection's stream opening with `features`, then reads until the client
// leaves (at most five seconds). Stops by itself.
class FakeServer {
 public:
  explicit FakeServer(std::string features) : features_(std::move(features)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeServer() {
    thread_.join();
    close(listener_);
  }
  uint16_t Port() const { return port_; }

 private:
  bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }
  void Serve() {
    if (!Readable(listener_, 5000)) return;
    const int client = accept(listener_, nullptr, nullptr);
    std::string seen;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool answered = false;
    while (std::chrono::steady_clock::now() < deadline && Readable(client, 100)) {
      const ssize_t got = read(client, buffer, sizeof buffer);
      if (got <= 0) break;
      seen.append(buffer, static_cast<size_t>(got));
      const size_t head = seen.find("<stream:stream");
      if (!answered && head != std::string::npos && seen.find('>', head) != std::string::npos) {
        const std::string reply = kStreamHead + features_;
        (void)!write(client, reply.data(), reply.size());
        answered = true;
      }
    }
    close(client);
  }

  const std::string features_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// The reason channel.Create gave for the channel it could not make.
std::string ReasonOfSignIn(const std::string& host, uint16_t port) {
  yxharness::XmppAccount account;
  account.host = host;
  account.port = port;
  account.jid = "alice@yx.test";
  account.password = "secret";
  yxharness::Harness h;
  h.UseXmppServer(account);
  if (!h.Load(YXPROP_MODULE_PATH)) return "module: " + h.LoadError();
  h.Startup();
  std::string reason = "<none>";
  for (const yxharness::Record& r : h.Records().OfKind("channel.Create")) reason = r.Text("reason");
  EXPECT_EQ(h.Channel(), nullptr);
  h.Shutdown();
  return reason;
}

TEST(XmppSignInTest, FailedSignInSaysWhatHappened) {
  {
    FakeServer tlsOnly(
        "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/>"
        "</starttls></stream:features>");
    const std::string reason = ReasonOfSignIn("127.0.0.1", tlsOnly.Port());
    EXPECT_NE(reason.find("requires STARTTLS"), std::string::npos) << reason;
  }
  {
    FakeServer unknownMechanism(
        "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
        "<mechanism>X-NOBODY-KNOWS</mechanism></mechanisms></stream:features>");
    const std::string reason = ReasonOfSignIn("127.0.0.1", unknownMechanism.Port());
    EXPECT_EQ(reason.rfind("sign-in failed: ", 0), 0u) << reason;
  }
  EXPECT_EQ(ReasonOfSignIn("127.0.0.1", 1), "connection refused");
  EXPECT_EQ(ReasonOfSignIn("192.0.2.1", 5222), "not a loopback address");
}

}  // namespace
