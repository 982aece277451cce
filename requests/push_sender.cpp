#include "requests/push_sender.h"

#include <cstddef>

#include "tasks/sender_fits.h"

bool PushSenderFits(std::string_view from, std::string_view me) {
  if (from.empty()) return true;
  const std::string_view bare = me.substr(0, me.find('/'));
  const size_t at = bare.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == bare.size()) return false;
  // "@domain" is no address; it must not pass for the domain alone.
  if (from.front() == '@') return false;
  return SameJid(from, bare) || SameJid(from, bare.substr(at + 1));
}
