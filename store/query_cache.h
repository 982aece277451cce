// What the value queries would otherwise look up again at every call: the root's "acl" and
// "corp" nodes, and the lifetime of the data as "acl"'s "interval_time" gives it.
//
// Owned by the property store (a member of CYXAclStore) and used only under the store's lock.
// The store tells it every change that can make a remembered thing stale: the root's contents
// replaced or emptied (every node forgotten), a load read into the nodes (the lifetime read
// again), and the "acl" node handed out to a caller, who may change its values (the lifetime
// read at every query until the nodes are forgotten).
#pragma once

#include <cstdint>
#include <optional>

class CYXProperty;

namespace yxprop {

class QueryCache {
 public:
  CYXProperty* Acl() const { return acl_; }
  CYXProperty* Corp() const { return corp_; }
  void RememberAcl(CYXProperty* acl) { acl_ = acl; }
  void RememberCorp(CYXProperty* corp) { corp_ = corp; }

  // The lifetime in seconds, when it is known and nobody else can have changed it: it is not
  // remembered once the "acl" node was handed out.
  std::optional<uint32_t> Lifetime() const { return lifetime_; }
  void RememberLifetime(uint32_t seconds) {
    if (!aclHandedOut_) lifetime_ = seconds;
  }

  // The root's contents were replaced or emptied.
  void ForgetNodes() { *this = QueryCache(); }
  // A load read values into the nodes.
  void ForgetLifetime() { lifetime_.reset(); }
  void AclHandedOut() {
    aclHandedOut_ = true;
    lifetime_.reset();
  }

 private:
  CYXProperty* acl_ = nullptr;
  CYXProperty* corp_ = nullptr;
  std::optional<uint32_t> lifetime_;
  bool aclHandedOut_ = false;
};

}  // namespace yxprop
