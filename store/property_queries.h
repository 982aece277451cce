// The value and node queries of IYXProp over the property store: GetAclValue, GetCorpValue and
// GetPropNode (GetPropList is the same query), with their result codes.
//
// The queries refuse what they cannot read without touching anything: a null key gives -10 (no
// such key), a null buffer -1 (the value cannot be copied), a null path -1; the store is not
// consulted, so none of them makes a node or starts an expiry reload. A value is copied into the
// buffer while the store still holds it, under its lock, from the text the store keeps for
// lookups: no temporary string, so a query allocates nothing.
//
// Owned by the service, handed the store, which outlives it. Any thread; no state of its own.
#pragma once

#include <cstdint>

#include "host/yx_property.h"
#include "store/acl_store.h"

namespace yxprop {

class PropertyQueries {
 public:
  explicit PropertyQueries(CYXAclStore& store) : store_(store) {}
  PropertyQueries(const PropertyQueries&) = delete;
  PropertyQueries& operator=(const PropertyQueries&) = delete;

  // The value's length, copied with its terminating zero when it is shorter than `size`; -1 when
  // it does not fit, -10 when there is no such key.
  int32_t GetAclValue(const char16_t* key, char16_t* buffer, int32_t size);
  int32_t GetCorpValue(const char16_t* key, char16_t* buffer, int32_t size);
  // 0 with the node at `path` (owned by the tree), -1 when there is none.
  int32_t GetPropNode(const char16_t* path, CYXProperty** node);

 private:
  CYXAclStore& store_;
};

}  // namespace yxprop
