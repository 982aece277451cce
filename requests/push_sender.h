// Whether a server push or an answer to one of the service's own server queries may be taken
// from the sender it names. As XMPP clients do for roster pushes, only the user's own account
// or its server may tell the client what to show or store: otherwise any contact could raise a
// sign-off notice or write knowledge-base entries.
//
// A free function on texts, read as Jid; any thread.
#pragma once

#include <string_view>

namespace yxprop {

// `from` is the stanza's sender (empty: none given, which means the user's own server), `me`
// the signed-in user's id, bare or full (empty when unknown). True for no sender, the user's
// bare id and the user's domain, compared without regard to ASCII letter case. False for
// everything else: full ids (the user's own included), other accounts and domains, and any
// sender at all while the user's id is unknown.
bool PushSenderFits(std::string_view from, std::string_view me);

}  // namespace yxprop
