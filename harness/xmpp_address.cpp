/*
 * Turns address text into prepared parts and compares addresses by them. Parse only cuts the text
 * up; Prepare runs each piece through libidn, and one refused piece refuses the whole address.
 * Bare, Full and SameAccount then work on the stored prepared strings without preparing them
 * again.
 */
#include "harness/xmpp_address.h"

#include <stringprep.h>

#include <cstdlib>

namespace yxharness {

namespace {

// RFC 7622: every part is at most 1023 bytes once prepared.
constexpr size_t kMaxPart = 1023;

// `part` through the stringprep profile `profile`; nullopt when it is refused or too long.
std::optional<std::string> Prepare(std::string_view part, const char* profile) {
  // An absent node or resource passes as an empty string; Parse itself turns down an empty domain.
  if (part.empty()) return std::string();
  const std::string input(part);
  char* output = nullptr;
  if (stringprep_profile(input.c_str(), &output, profile, Stringprep_profile_flags(0)) !=
      STRINGPREP_OK) {
    return std::nullopt;
  }
  // libidn allocates the output, so it is copied and then freed here.
  std::string prepared(output);
  std::free(output);
  if (prepared.size() > kMaxPart) return std::nullopt;
  return prepared;
}

}  // namespace

std::optional<XmppAddress> XmppAddress::Parse(std::string_view text) {
  XmppAddress address;
  const size_t slash = text.find('/');
  std::string_view bare = text.substr(0, slash);
  std::string_view resource;
  if (slash != std::string_view::npos) {
    address.hasResource_ = true;
    resource = text.substr(slash + 1);
    if (resource.empty()) return std::nullopt;
  }
  std::string_view node;
  const size_t at = bare.find('@');
  if (at != std::string_view::npos) {
    node = bare.substr(0, at);
    bare = bare.substr(at + 1);
    if (node.empty()) return std::nullopt;
  }
  // A domain written with a final dot names the same domain.
  if (!bare.empty() && bare.back() == '.') bare.remove_suffix(1);
  std::optional<std::string> preparedNode = Prepare(node, "Nodeprep");
  std::optional<std::string> preparedDomain = Prepare(bare, "Nameprep");
  std::optional<std::string> preparedResource = Prepare(resource, "Resourceprep");
  if (!preparedNode || !preparedDomain || preparedDomain->empty() || !preparedResource) {
    return std::nullopt;
  }
  if (address.hasResource_ && preparedResource->empty()) return std::nullopt;
  address.node_ = std::move(*preparedNode);
  address.domain_ = std::move(*preparedDomain);
  address.resource_ = std::move(*preparedResource);
  return address;
}

std::string XmppAddress::Bare() const {
  return node_.empty() ? domain_ : node_ + "@" + domain_;
}

std::string XmppAddress::Full() const {
  return hasResource_ ? Bare() + "/" + resource_ : Bare();
}

bool XmppAddress::SameAccount(const XmppAddress& other) const {
  return node_ == other.node_ && domain_ == other.domain_;
}

// Two unreadable texts are not the same address, even when identical: two empty strings give
// false.
bool SameAddress(std::string_view a, std::string_view b) {
  const std::optional<XmppAddress> first = XmppAddress::Parse(a);
  const std::optional<XmppAddress> second = XmppAddress::Parse(b);
  return first && second && *first == *second;
}

}  // namespace yxharness
