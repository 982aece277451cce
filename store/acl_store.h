// (placeholder until the property store lands) The property tree under "yx:acl".
#pragma once

#include <cstdint>
#include <string>

#include "host/markup.h"
#include "host/yx_property.h"
#include "platform/recursive_lock.h"

class CYXAclStore {
 public:
  CYXAclStore();
  int32_t SetXmlText(const char16_t* text);
  void ClearStore();
  bool QueryCorpValue(const char16_t* key, std::u16string& value);
  bool QueryAclValue(const char16_t* key, std::u16string& value);
  bool FindNode(const char16_t* path, CYXProperty** node);
  bool EnsureAddonsNode(CYXProperty** node);

  yxplatform::RecursiveLock lock;
};
