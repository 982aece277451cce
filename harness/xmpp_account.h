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
};

// "HOST:PORT" (a port from 1 to 65535); nullopt for anything else.
struct ServerAddress {
  std::string host;
  uint16_t port = 0;
};
std::optional<ServerAddress> ParseServerAddress(std::string_view text);

}  // namespace yxharness
