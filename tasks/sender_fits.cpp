#include "tasks/sender_fits.h"

#include <cstddef>
#include <string>

#include "jid/jid.h"

namespace yxprop {

namespace {

// Whether `jid` names the user's own server: no address at all, or the user's bare account,
// for which the server answers itself. Unknown users have no account to speak for.
bool IsAccountJid(const Jid& jid, const Jid& self) {
  if (jid.IsEmpty()) return true;
  return self.NamesUser() && jid.Equals(self.ToBare(), Jid::Compare::kWithResource);
}

// Whether a non-empty sender speaks for the user's own server: the user's domain itself, or
// the user's account, bare or with any resource.
bool SpeaksForServer(const Jid& sender, const Jid& self) {
  if (!self.NamesUser()) return false;
  return sender.Equals(self.ToDomain(), Jid::Compare::kWithResource) ||
         sender.Equals(self, Jid::Compare::kWithoutResource);
}

}  // namespace

std::string TargetKey(std::string_view to) { return Jid(to).Key(); }

// The index form of SenderFits: the keys of exactly the targets it lets `from` answer.
void TargetsFittingSender(std::string_view from, std::string_view me, FittingTargets* fitting) {
  fitting->count = 0;
  const Jid sender(from);
  const Jid self(me);
  if (sender.IsEmpty()) {
    // The server answers without from, for itself and for the user's bare account.
    fitting->keys[fitting->count++].clear();
    if (self.NamesUser()) self.ToBare().WriteKey(&fitting->keys[fitting->count++]);
    return;
  }
  sender.WriteKey(&fitting->keys[fitting->count++]);
  if (SpeaksForServer(sender, self)) fitting->keys[fitting->count++].clear();
}

bool SenderFits(std::string_view to, std::string_view from, std::string_view me) {
  const Jid target(to);
  const Jid sender(from);
  const Jid self(me);
  // A query to the server itself: the server answers without from, with its domain or with
  // the user's account.
  if (target.IsEmpty()) return sender.IsEmpty() || SpeaksForServer(sender, self);
  // A query to the user's bare account is answered by the server, which may leave from out.
  if (sender.IsEmpty()) return IsAccountJid(target, self);
  // Anyone else answers for exactly the address that was asked.
  return sender.Equals(target, Jid::Compare::kWithResource);
}

}  // namespace yxprop
