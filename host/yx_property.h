// One node of a property tree (library YXCommon): a type, a name, string values by name and child
// nodes by name, both kept in the order they were first added.
//
// A node owns every child attached to it and frees them with itself. Not thread-safe: the owner
// of a tree guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/host_api.h"

class CMarkup;

enum ePropertyType : int32_t {
  ePropertyValue = 0,
  ePropertyNode = 1,
};

class YX_HOST_API CYXProperty {
 public:
  CYXProperty(int32_t type, const char16_t* name);
  ~CYXProperty();
  CYXProperty(const CYXProperty&) = delete;
  CYXProperty& operator=(const CYXProperty&) = delete;

  int32_t GetType() const { return type_; }
  const std::u16string& GetName() const { return name_; }

  // Attaches `node` under `name`; the node belongs to this one from then on. A child already
  // held under that name is replaced and freed when `replace` is non-zero; otherwise the new node
  // is freed and 0 returned. Non-zero on success; 0 for a null node.
  int32_t AddSubProperty(const char16_t* name, CYXProperty* node, int32_t replace);
  // Stores `value` under `name`; an existing value is replaced when `replace` is non-zero.
  int32_t AddSubStrProperty(const char16_t* name, const char16_t* value, int32_t replace);
  // Non-zero, with the child written through `out`, when a child of that name exists.
  int32_t FindSubProperty(const char16_t* name, CYXProperty** out) const;
  // Non-zero, with the value written, when a value of that name exists.
  int32_t FindSubStrValue(const char16_t* name, std::u16string& out) const;
  // Removes every value and frees every child.
  void Clear();
  // Reads the children of the markup's current level (the markup has stepped into an element):
  // an element with child elements becomes a child node (type 1) of its name, read recursively,
  // whose attributes become its string values; an element without child elements becomes a string
  // value of its name holding its text. Returns the number of entries read.
  int32_t InputFromXML(CMarkup* markup);

  // Exchanges the contents (values and children, not type and name) with `other`.
  void SwapContents(CYXProperty& other);

  // Reading a tree handed out by a service.
  size_t StrValueCount() const { return values_.size(); }
  const std::pair<std::u16string, std::u16string>& StrValueAt(size_t index) const {
    return values_[index];
  }
  size_t SubPropertyCount() const { return children_.size(); }
  CYXProperty* SubPropertyAt(size_t index) const { return children_[index].get(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
  };
  using Index = std::unordered_map<std::u16string, size_t, Hash, std::equal_to<>>;

  int32_t type_;
  std::u16string name_;
  std::vector<std::pair<std::u16string, std::u16string>> values_;
  Index valueIndex_;
  std::vector<std::unique_ptr<CYXProperty>> children_;
  Index childIndex_;
};
