// The wide JIDs of the host's contact tree, cut the way the host cuts them: into the fields of
// its JidParts record, and into the name under which a resource answer lists a resource.
// These are the host's rules, kept apart from Jid on purpose: the at sign is looked for first,
// the domain field keeps it, and a resource name is what follows the last slash.
//
// Free functions on the caller's texts and records; any thread.
#pragma once

#include <string>
#include <string_view>

#include "host/contact_records.h"

namespace yxprop {

// Fills the user, domain and resource fields of `parts` from `jid` (null reads as empty), each
// zeroed first and cut to its width; the rest of the record is left alone. Without an at sign
// the whole text is the user part. Otherwise the user part is the text before the first at sign,
// the domain runs from that at sign up to the first slash after it, and the resource is the text
// after that slash. A null `parts` is ignored.
void SplitJid(const char16_t* jid, JidParts* parts);

// The name of the resource that a full JID of a resource answer names: the text after its last
// slash when that slash stands past the first character; otherwise the whole JID.
std::u16string ResourceNameOf(std::u16string_view fullJid);

}  // namespace yxprop
