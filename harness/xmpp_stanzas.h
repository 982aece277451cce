// How a linked query channel writes the module's sends as XMPP stanzas, and the few stanzas the
// channel writes on its own (docs/xmpp-channel.md has the whole mapping). Pure functions on
// texts; any thread.
//
// Texts the module passes are in the calling thread's ANSI code page and become UTF-8, except
// the second text of SendKindCommand, which the module passes as UTF-8 already.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "harness/channel_call.h"

namespace yxharness {

// The namespaces that are this system's own (the organisation's are "yx:kbs", "yx:ad",
// "yx:bind").
inline constexpr std::string_view kNsAcl = "urn:yxprop:acl";
inline constexpr std::string_view kNsResources = "urn:yxprop:resources";
inline constexpr std::string_view kNsKind = "urn:yxprop:kind";
inline constexpr std::string_view kNsSync = "urn:yxprop:sync";
inline constexpr std::string_view kNsControl = "urn:yxprop:control";
inline constexpr std::string_view kNsStanzas = "urn:ietf:params:xml:ns:xmpp-stanzas";

// `text` with &, <, >, " and ' written as references.
std::string EscapeXml(std::string_view text);
// True for a name that may stand as an element or attribute name: a letter, '_' or a byte of a
// multi-byte character first, then also digits, '-', '.'; no colon (no prefixes).
bool IsXmlName(std::string_view name);

// The payload element of a query in `xmlns` that has no element name of its own (SendQuery):
// "ping" for urn:xmpp:ping, "time" for urn:xmpp:time, "vCard" for vcard-temp, else "query".
std::string QueryElementFor(std::string_view xmlns);

// The whole `iq` stanza for one send with IQ id `id`; nullopt when the arguments make none (no
// type, a type other than get/set/result/error, no namespace, a name that is not an XML name).
std::optional<std::string> StanzaFor(const ChannelCall& call, std::string_view id);

// The channel's own questions.
std::string AclQueryStanza(std::string_view id);
std::string ResourceQueryStanza(std::string_view id, std::string_view contactUtf8);

// Replies to an incoming get or set: an empty result, or the standard service-unavailable
// error. `to` "" leaves the attribute out (the server's own IQs carry no 'from').
std::string ResultReply(std::string_view id, std::string_view to);
std::string ServiceUnavailableReply(std::string_view id, std::string_view to);

// What the module is given for a query whose answer can no longer come because the connection
// was lost: an error from the recipient (`from` "" for the server) with a text that says so.
std::string ConnectionLostAnswer(std::string_view id, std::string_view from);

// A stanza's text as the library writes it, with the client namespace restored on the `iq`
// element when the text leaves it out.
std::string WithClientNamespace(std::string text);

}  // namespace yxharness
