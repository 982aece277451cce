// Where and as whom a linked query channel signs in: the server's address on the loopback
// interface, the account and its resource. A plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yxharness {

struct XmppAccount {
  std::string host = "127.0.0.1";
  uint16_t port = 5222;
  std::string jid;       // the bare account, "alice@yx.test"
  std::string password;
  std::string resource;  // "" signs in as "yxprop-<process id>"
  std::string status;    // the status text of the presence sent at sign-in ("" for none)
  // Resource lookups ask the bundled server's organisation service (urn:yxprop:resources), which
  // knows every place of every account, instead of answering from the presences received.
  bool resourcesFromService = false;
};

// "HOST:PORT" (a port from 1 to 65535); nullopt for anything else.
struct ServerAddress {
  std::string host;
  uint16_t port = 0;
};
std::optional<ServerAddress> ParseServerAddress(std::string_view text);

// "localhost", "::1" or an IPv4 address in 127.0.0.0/8. The channel signs in with a plain-text
// password and no TLS, which is only safe on the loopback interface.
bool IsLoopbackHost(std::string_view host);

}  // namespace yxharness
