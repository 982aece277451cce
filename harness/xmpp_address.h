// The harness's one reading of XMPP addresses, as a server compares them: node@domain/resource
// read from its text, each part prepared (nodeprep, nameprep, resourceprep of stringprep, the
// profiles XMPP servers apply), so that "Bob@YX.TEST/p1" and "bob@yx.test/p1" are one address
// while "bob@yx.test/P1" is another. Used by the XMPP channel for every address it compares:
// senders of answers and pushes, presences, the contacts of resource lookups.
//
// A value that owns its texts; any thread. Built with the XMPP channel (libidn's stringprep).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace yxharness {

class XmppAddress {
 public:
  // Reads `text`: the first '/' starts the resource, the first '@' before it ends the node. Nullopt
  // when a part does not survive its preparation (prohibited characters, an empty domain, a part
  // longer than 1023 bytes): such a text names nobody.
  static std::optional<XmppAddress> Parse(std::string_view text);

  const std::string& Node() const { return node_; }
  const std::string& Domain() const { return domain_; }
  const std::string& Resource() const { return resource_; }
  bool HasResource() const { return hasResource_; }

  // The prepared text without the resource, "node@domain" or "domain": the key of an account.
  std::string Bare() const;
  // The prepared text of the whole address.
  std::string Full() const;

  // Same prepared node and domain, and the same prepared resource (present or not).
  bool operator==(const XmppAddress& other) const = default;
  // Same prepared node and domain, resources not looked at.
  bool SameAccount(const XmppAddress& other) const;

 private:
  std::string node_;
  std::string domain_;
  std::string resource_;
  bool hasResource_ = false;
};

// True when `a` and `b` both read as addresses and name the same one (the resource included).
bool SameAddress(std::string_view a, std::string_view b);

}  // namespace yxharness
