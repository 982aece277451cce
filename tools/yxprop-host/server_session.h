// The session yxprop-host plays against a real server (--server) when it is given no script:
// the module's day as that server answers it (the bundled Prosody module's documents and
// services), every step with its effects and checks.
#pragma once

#include <string>

namespace yxhosttool {

// `jid` is the account the channel signs in as; its domain is the server's.
std::string BuiltinServerSession(const std::string& jid);

}  // namespace yxhosttool
