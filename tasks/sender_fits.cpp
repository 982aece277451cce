#include "tasks/sender_fits.h"

#include <cstddef>
#include <string>

namespace {

// An address cut into its parts: user@domain/resource, user and resource optional.
struct JidView {
  std::string_view user;
  std::string_view domain;
  std::string_view resource;
  bool hasUser = false;  // an at sign stands before the domain, even with nothing before it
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
    parts.hasUser = true;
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

// Appends `text` with its ASCII letters in lower case.
void AppendLower(std::string& out, std::string_view text) {
  for (const char c : text) out.push_back(LowerAscii(c));
}

// The key of a non-empty address; never empty.
std::string KeyOf(const JidView& jid) {
  std::string key;
  key.reserve(jid.user.size() + jid.domain.size() + jid.resource.size() + 2);
  if (jid.hasUser) {
    AppendLower(key, jid.user);
    key.push_back('@');
  }
  AppendLower(key, jid.domain);
  if (jid.hasResource) {
    key.push_back('/');
    key.append(jid.resource);
  }
  return key;
}

bool IsKnownUser(const JidView& self) {
  return self.hasUser && !self.user.empty() && !self.domain.empty();
}

// Whether a non-empty sender speaks for the user's own server: the user's domain itself, or
// the user's account, bare or with any resource.
bool SpeaksForServer(const JidView& sender, const JidView& self) {
  const bool ownDomain =
      !sender.hasUser && !sender.hasResource && EqualsIgnoringAsciiCase(sender.domain, self.domain);
  const bool ownAccount = sender.hasUser && SameBare(sender, self);
  return ownDomain || ownAccount;
}

}  // namespace

bool SameJid(std::string_view a, std::string_view b) { return Same(Split(a), Split(b)); }

std::string TargetKey(std::string_view to) {
  if (to.empty()) return std::string();
  return KeyOf(Split(to));
}

FittingTargets TargetsFittingSender(std::string_view from, std::string_view me) {
  FittingTargets fitting;
  const JidView self = Split(me);
  const bool selfKnown = IsKnownUser(self);
  if (from.empty()) {
    // The server answers without from, for itself and for the user's bare account.
    fitting.keys[fitting.count++] = std::string();
    if (selfKnown) {
      JidView bare = self;
      bare.hasResource = false;
      bare.resource = {};
      fitting.keys[fitting.count++] = KeyOf(bare);
    }
    return fitting;
  }
  const JidView sender = Split(from);
  fitting.keys[fitting.count++] = KeyOf(sender);
  if (selfKnown && SpeaksForServer(sender, self)) fitting.keys[fitting.count++] = std::string();
  return fitting;
}

bool SenderFits(std::string_view to, std::string_view from, std::string_view me) {
  const std::string key = TargetKey(to);
  const FittingTargets fitting = TargetsFittingSender(from, me);
  for (size_t i = 0; i < fitting.count; ++i) {
    if (fitting.keys[i] == key) return true;
  }
  return false;
}
