// Whether an IQ answer comes from the peer that its task addressed, as XMPP clients check
// before they take an answer: otherwise any contact who guesses an id could hand a task a forged
// answer.
//
// Free functions on texts; any thread.
#pragma once

#include <string_view>

// `to` is the task's target (empty: the user's own server), `from` the answer's sender (empty:
// none given), `me` the signed-in user's id (bare or full; empty when unknown).
//   to empty:     from empty, the user's domain, the user's bare id or one of its full ids.
//   to an address: from exactly that address; when it is the user's bare id, also from empty.
// User part and domain are compared without regard to ASCII letter case, the resource exactly.
bool SenderFits(std::string_view to, std::string_view from, std::string_view me);

// Two addresses are the same: user part and domain ASCII-case-insensitively, resource exactly
// (an address without resource differs from one with a resource, even an empty one).
bool SameJid(std::string_view a, std::string_view b);
