// A property node's string values as UTF-8 (name, value) pairs in the node's order, for tests
// that compare what the module stored with what they expect. Any thread that may read the node.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/yx_property.h"
#include "platform/code_page.h"

namespace yxtest {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Empty for a null node.
inline Entries EntriesOf(const CYXProperty* node) {
  Entries entries;
  if (node == nullptr) return entries;
  for (size_t i = 0; i < node->StrValueCount(); ++i) {
    const auto& [name, value] = node->StrValueAt(i);
    entries.emplace_back(yxplatform::WideToUtf8(name), yxplatform::WideToUtf8(value));
  }
  return entries;
}

}  // namespace yxtest
