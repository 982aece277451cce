// An XMPP address read from its text: node@domain/resource, node and resource optional.
// The module's one reading of addresses: the IQ tasks' targets and answer senders, the signed-in
// user's id, the senders of server pushes.
//
// A Jid owns nothing: its parts are views into the text it was read from, which must outlive it
// (and every Jid made from it by ToBare or ToDomain). A value; any thread.
//
// Reading never fails. The first '/' starts the resource, so a resource may hold '@' and '/';
// the first '@' before it ends the node. An at sign with nothing before it still counts
// ("@domain" has an empty node and is not "domain"), and so does a slash with nothing after it
// ("user@domain/" has an empty resource and is not "user@domain").
//
// Letter case: node and domain compare without regard to ASCII letter case; the resource, and
// every byte outside ASCII, exactly.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

namespace yxprop {

class Jid {
 public:
  enum class Compare { kWithResource, kWithoutResource };

  Jid() = default;
  explicit Jid(std::string_view text);
  // A temporary string would be gone before its views are read.
  template <typename Text>
    requires std::is_same_v<Text, std::string>
  explicit Jid(Text&&) = delete;

  std::string_view Node() const { return node_; }
  std::string_view Domain() const { return domain_; }
  std::string_view Resource() const { return resource_; }
  bool HasNode() const { return hasNode_; }
  bool HasResource() const { return hasResource_; }

  // No text at all: no sender given, or no target (the user's own server).
  bool IsEmpty() const { return !hasNode_ && domain_.empty() && !hasResource_; }
  bool IsBare() const { return !hasResource_; }
  // A user's account: a non-empty node and a non-empty domain, with or without resource.
  bool NamesUser() const { return !node_.empty() && !domain_.empty(); }

  // The address without its resource.
  Jid ToBare() const;
  // The domain alone, as the server's own address.
  Jid ToDomain() const;

  // Same node (present or not) and domain, and with kWithResource the same resource (present or
  // not), by the letter case rules above.
  bool Equals(const Jid& other, Compare compare) const;

  // The text of the address with node and domain in ASCII lower case, the resource as it is:
  // two addresses have one key exactly when they are Equal with their resources. Empty only for
  // the empty address.
  std::string Key() const;
  // The key into `key`, replacing its text and reusing its room (may throw std::bad_alloc).
  void WriteKey(std::string* key) const;

 private:
  std::string_view node_;
  std::string_view domain_;
  std::string_view resource_;
  bool hasNode_ = false;
  bool hasResource_ = false;
};

}  // namespace yxprop
