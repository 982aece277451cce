// The private XMPP server the end-to-end tests run against, as scripts/e2e.sh announces it in
// the environment (YXPROP_E2E_SERVER=HOST:PORT, YXPROP_E2E_SERVER_KIND, YXPROP_E2E_DOMAIN,
// YXPROP_E2E_PASSWORD), its accounts (alice, bob, carol, dave, each other's contacts), the
// second server that tests kill (YXPROP_E2E_DOOMED_SERVER, YXPROP_E2E_DOOMED_PIDFILE), and a
// peer: another client signed in without a module.
//
// Every resource carries the test process's id, so parallel test programs never take each
// other's place on the server.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "harness/pointer_labels.h"
#include "harness/query_channel.h"
#include "harness/server_rules.h"
#include "harness/timeline.h"
#include "harness/xmpp_link.h"
#include "host/query_info_event.h"

namespace e2e {

struct Server {
  std::string host;
  uint16_t port = 0;
  std::string domain;
  std::string password;
  std::string kind;  // "prosody" (with our organisation module), "ejabberd"

  // Nullopt when no server is configured (the tests then skip).
  static std::optional<Server> FromEnvironment() {
    const char* address = std::getenv("YXPROP_E2E_SERVER");
    const char* domain = std::getenv("YXPROP_E2E_DOMAIN");
    const char* password = std::getenv("YXPROP_E2E_PASSWORD");
    const char* kind = std::getenv("YXPROP_E2E_SERVER_KIND");
    if (address == nullptr || domain == nullptr || password == nullptr) return std::nullopt;
    const std::optional<yxharness::ServerAddress> parsed = yxharness::ParseServerAddress(address);
    if (!parsed) return std::nullopt;
    return Server{parsed->host, parsed->port, domain, password, kind != nullptr ? kind : "prosody"};
  }
  // The bundled server answers the organisation's queries (the ACL document among them).
  bool HasOrganisation() const { return kind == "prosody"; }

  std::string Jid(const std::string& user) const { return user + "@" + domain; }

  // `user` signed in at "<prefix>-<pid>" (prefix "yxprop" by default; "yxweb" is a web place).
  yxharness::XmppAccount Account(const std::string& user, const std::string& prefix = "yxprop",
                                 const std::string& status = "") const {
    yxharness::XmppAccount account;
    account.host = host;
    account.port = port;
    account.jid = Jid(user);
    account.password = password;
    account.resource = prefix + "-" + std::to_string(getpid());
    account.status = status;
    return account;
  }
};

// True once something accepts connections at host:port, waiting up to `timeout`.
inline bool WaitForListener(const std::string& host, uint16_t port,
                            std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = host.rfind("127.", 0) == 0 &&
                      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (open) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The second server of scripts/e2e.sh, which a test may freeze and kill: it comes back on the
// same port (with the same accounts) a second after it ended.
struct DoomedServer {
  yxharness::ServerAddress address;
  std::string pidFile;  // where the server writes its process id

  static std::optional<DoomedServer> FromEnvironment() {
    const char* doomed = std::getenv("YXPROP_E2E_DOOMED_SERVER");
    const char* pidFile = std::getenv("YXPROP_E2E_DOOMED_PIDFILE");
    if (doomed == nullptr || pidFile == nullptr) return std::nullopt;
    const std::optional<yxharness::ServerAddress> parsed = yxharness::ParseServerAddress(doomed);
    if (!parsed) return std::nullopt;
    return DoomedServer{*parsed, pidFile};
  }
  // The account signed in there instead of the shared server.
  yxharness::XmppAccount Account(const Server& server, const std::string& user) const {
    yxharness::XmppAccount account = server.Account(user);
    account.host = address.host;
    account.port = address.port;
    return account;
  }
  // Waits until it takes connections (it may be coming back from an earlier test's kill).
  bool WaitUntilListening() const { return WaitForListener(address.host, address.port); }
  // Sends `signal` to the server process; false when its id cannot be read.
  bool Signal(int signal) const {
    std::ifstream file(pidFile);
    long pid = 0;
    if (!(file >> pid) || pid <= 1) return false;
    return kill(static_cast<pid_t>(pid), signal) == 0;
  }
};

// Another client on the server: signed in through a linked channel of its own, it takes every
// stanza it is given (result 1) and keeps their texts.
class Peer final : public IIQueryInfoEvent {
 public:
  explicit Peer(const yxharness::XmppAccount& account)
      : channel_(1, this, rules_, timeline_, labels_, yxharness::MakeXmppLink(account, timeline_)) {
    up_ = channel_.Link() != nullptr && channel_.Link()->WaitUntilUp(std::chrono::seconds(10));
  }
  ~Peer() { channel_.Close(); }

  bool Up() const { return up_; }
  yxharness::XmppLink& Link() { return *static_cast<yxharness::XmppLink*>(channel_.Link()); }
  yxharness::QueryChannel& Channel() { return channel_; }
  yxharness::Timeline& Records() { return timeline_; }

  int32_t OnQueryInfo(int32_t, const char*, int32_t type, void* payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if ((type == kResultIqResult || type == kResultIqSet) && payload != nullptr) {
      texts_.emplace_back(static_cast<const char*>(payload));
    }
    changed_.notify_all();
    return 1;
  }
  // The first stanza text received that contains `part`.
  std::optional<std::string> WaitForText(const std::string& part,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, timeout, [&] {
      for (const std::string& text : texts_) {
        if (text.find(part) != std::string::npos) found = text;
      }
      return found.has_value();
    });
    return found;
  }

 private:
  yxharness::ServerRules rules_;
  yxharness::Timeline timeline_;
  yxharness::PointerLabels labels_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
  yxharness::QueryChannel channel_;
  bool up_ = false;
};

}  // namespace e2e

// In a fixture's SetUp: skips the test when no server is configured.
#define YX_E2E_SERVER_OR_SKIP(server)                                                \
  do {                                                                               \
    std::optional<e2e::Server> configured = e2e::Server::FromEnvironment();          \
    if (!configured) GTEST_SKIP() << "no e2e server configured (scripts/e2e.sh)";    \
    server = *configured;                                                            \
  } while (false)

// In a fixture's SetUp or a test: skips the test when the server has no organisation service
// (CTest leaves these tests out against such a server; label organisation).
#define YX_E2E_ORGANISATION_OR_SKIP(server)                                          \
  do {                                                                               \
    if (!(server).HasOrganisation()) {                                               \
      GTEST_SKIP() << (server).kind << " has no organisation service";               \
    }                                                                                \
  } while (false)
