/*
 * Checks a sender against the user's bare id and domain, resource included, so one that carries a
 * resource matches neither.
 */
#include "requests/push_sender.h"

#include "jid/jid.h"

namespace yxprop {

bool PushSenderFits(std::string_view from, std::string_view me) {
  const Jid sender(from);
  if (sender.IsEmpty()) return true;
  const Jid self(me);
  if (!self.NamesUser()) return false;
  return sender.Equals(self.ToBare(), Jid::Compare::kWithResource) ||
         sender.Equals(self.ToDomain(), Jid::Compare::kWithResource);
}

}  // namespace yxprop
