#include "jid/jid.h"

#include <cstddef>

namespace yxprop {

namespace {

// Changes only A to Z, whatever the locale, so bytes of multi-byte UTF-8 characters pass through
// unchanged.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Appends `text` with its ASCII letters in lower case.
void AppendLower(std::string& out, std::string_view text) {
  for (const char c : text) out.push_back(LowerAscii(c));
}

}  // namespace

// "a@b/c@d/e" gives node "a", domain "b" and resource "c@d/e".
Jid::Jid(std::string_view text) {
  // The resource first: everything after the first slash is the resource's, '@' included.
  const size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    resource_ = text.substr(slash + 1);
    hasResource_ = true;
    text = text.substr(0, slash);
  }
  const size_t at = text.find('@');
  if (at != std::string_view::npos) {
    node_ = text.substr(0, at);
    hasNode_ = true;
    text = text.substr(at + 1);
  }
  domain_ = text;
}

Jid Jid::ToBare() const {
  Jid bare = *this;
  bare.resource_ = {};
  bare.hasResource_ = false;
  return bare;
}

Jid Jid::ToDomain() const {
  Jid domain;
  domain.domain_ = domain_;
  return domain;
}

bool Jid::Equals(const Jid& other, Compare compare) const {
  if (hasNode_ != other.hasNode_ || !EqualsIgnoringAsciiCase(node_, other.node_) ||
      !EqualsIgnoringAsciiCase(domain_, other.domain_)) {
    return false;
  }
  if (compare == Compare::kWithoutResource) return true;
  return hasResource_ == other.hasResource_ && resource_ == other.resource_;
}

std::string Jid::Key() const {
  std::string key;
  WriteKey(&key);
  return key;
}

void Jid::WriteKey(std::string* key) const {
  key->clear();
  // The 2 is for the '@' and the '/'.
  key->reserve(node_.size() + domain_.size() + resource_.size() + 2);
  if (hasNode_) {
    AppendLower(*key, node_);
    key->push_back('@');
  }
  AppendLower(*key, domain_);
  if (hasResource_) {
    // The slash is written even before an empty resource, so "u@d/" and "u@d" get different keys.
    key->push_back('/');
    key->append(resource_);
  }
}

}  // namespace yxprop
