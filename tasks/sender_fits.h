// Whether an IQ answer comes from the peer that its task addressed, as XMPP clients check
// before they take an answer: otherwise any contact who guesses an id could hand a task a forged
// answer.
//
// The check is made of two halves so that the task manager can index tasks by target: every
// target has one key (TargetKey), and a sender fits exactly the targets whose keys
// TargetsFittingSender lists (never more than two), so finding the tasks an answer may go to
// costs a lookup, not a walk.
//
// Free functions on texts, read as Jid; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace yxprop {

// `to` is the task's target (empty: the user's own server), `from` the answer's sender (empty:
// none given), `me` the signed-in user's id (bare or full; empty when unknown).
//   to empty:     from empty, the user's domain, the user's bare id or one of its full ids.
//   to an address: from exactly that address; when it is the user's bare id, also from empty.
// Addresses compare as Jid::Equals does: user part and domain without regard to ASCII letter
// case, the resource exactly; "@domain" is not the domain, and "user@domain/" (an empty resource)
// is not "user@domain".
bool SenderFits(std::string_view to, std::string_view from, std::string_view me);

// The key under which a task with target `to` is filed: empty for the server (no target);
// otherwise Jid::Key, so two non-empty targets have one key exactly when they are the same
// address.
std::string TargetKey(std::string_view to);

// The keys of the targets that an answer from `from` fits, for the signed-in user `me`, written
// into `fitting` over what it held (its strings' room is reused). May throw std::bad_alloc.
struct FittingTargets {
  std::array<std::string, 2> keys;
  size_t count = 0;
};
void TargetsFittingSender(std::string_view from, std::string_view me, FittingTargets* fitting);

}  // namespace yxprop
