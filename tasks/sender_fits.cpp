#include "tasks/sender_fits.h"

#include <cstddef>

namespace {

// An address cut into its parts: user@domain/resource, user and resource optional.
struct JidView {
  std::string_view user;
  std::string_view domain;
  std::string_view resource;
  bool hasResource = false;
};

JidView Split(std::string_view jid) {
  JidView parts;
  const size_t slash = jid.find('/');
  if (slash != std::string_view::npos) {
    parts.resource = jid.substr(slash + 1);
    parts.hasResource = true;
    jid = jid.substr(0, slash);
  }
  const size_t at = jid.find('@');
  if (at != std::string_view::npos) {
    parts.user = jid.substr(0, at);
    jid = jid.substr(at + 1);
  }
  parts.domain = jid;
  return parts;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool SameBare(const JidView& a, const JidView& b) {
  return EqualsIgnoringAsciiCase(a.user, b.user) && EqualsIgnoringAsciiCase(a.domain, b.domain);
}

bool Same(const JidView& a, const JidView& b) {
  return SameBare(a, b) && a.hasResource == b.hasResource && a.resource == b.resource;
}

}  // namespace

bool SameJid(std::string_view a, std::string_view b) { return Same(Split(a), Split(b)); }

bool SenderFits(std::string_view to, std::string_view from, std::string_view me) {
  const JidView self = Split(me);
  const bool selfKnown = !self.user.empty() && !self.domain.empty();
  if (to.empty()) {
    if (from.empty()) return true;
    if (!selfKnown) return false;
    const JidView sender = Split(from);
    const bool ownDomain = sender.user.empty() && !sender.hasResource &&
                           EqualsIgnoringAsciiCase(sender.domain, self.domain);
    const bool ownAccount = !sender.user.empty() && SameBare(sender, self);
    return ownDomain || ownAccount;
  }
  const JidView target = Split(to);
  if (from.empty()) return selfKnown && !target.hasResource && SameBare(target, self);
  return Same(Split(from), target);
}
