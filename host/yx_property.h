// One node of a property tree (library YXCommon): a type, a name, string values by name and child
// nodes by name, both kept in the order they were first added and found through a hash index.
//
// A node owns every child attached to it and frees them with itself. Not thread-safe: the owner
// of a tree guards it. Lookups make no temporary strings and cost a hash and a compare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host_api.h"

class CMarkup;
namespace yxhost {
class MarkupTree;
}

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
  // held under that name is replaced (keeping its place in the order) and freed when `replace` is
  // non-zero; otherwise the new node is freed and 0 returned. Non-zero on success; 0 for a null
  // node, for this node itself (not taken), and when memory runs out (the node is freed).
  // Attaching the very node already held under that name changes nothing and succeeds.
  int32_t AddSubProperty(const char16_t* name, CYXProperty* node, int32_t replace);
  // Stores `value` under `name`; an existing value is replaced in place when `replace` is
  // non-zero, and kept (result 0) otherwise. Non-zero when stored; 0 when memory runs out.
  int32_t AddSubStrProperty(const char16_t* name, const char16_t* value, int32_t replace);
  // Non-zero, with the child written through `out`, when a child of that name exists; `out` is
  // untouched otherwise. A null `out` only tests.
  int32_t FindSubProperty(const char16_t* name, CYXProperty** out) const;
  // Non-zero, with the value written, when a value of that name exists; `out` is untouched
  // otherwise.
  int32_t FindSubStrValue(const char16_t* name, std::u16string& out) const;
  // Removes every value and frees every child.
  void Clear();
  // Reads the elements of the markup's current level, from its current position onward (after
  // IntoElem: all children of the element stepped into). An element with child elements becomes
  // a child node (type 1) of its name, read recursively, whose attributes become its string
  // values; a child node of that name that already exists is read into rather than replaced, so
  // nodes handed out earlier stay valid. An element without child elements becomes a string value
  // of its name holding its text (replacing one of that name). Afterwards the markup stands on
  // the last element of the level. Returns the number of values and nodes read; reading stops
  // when memory runs out.
  int32_t InputFromXML(CMarkup* markup);

  // Exchanges the contents (values and children, not type and name) with `other`, which must not
  // be a node below this one (nor this one above `other`).
  void SwapContents(CYXProperty& other);

  // Reading a tree handed out by a service.
  size_t StrValueCount() const { return values_.size(); }
  const std::pair<std::u16string, std::u16string>& StrValueAt(size_t index) const {
    return values_[index];
  }
  size_t SubPropertyCount() const { return children_.size(); }
  CYXProperty* SubPropertyAt(size_t index) const { return children_[index].node.get(); }
  // The name a child was attached under (AddSubProperty's `name`).
  const std::u16string& SubPropertyNameAt(size_t index) const { return children_[index].name; }

 private:
  // Positions of names in one of the ordered lists, by open addressing. Each slot keeps the
  // name's hash, so growing never reads a name again.
  class NameIndex {
   public:
    static constexpr uint32_t kMissing = 0xFFFFFFFFu;
    static size_t HashOf(std::u16string_view name) noexcept;
    // The position whose name (`nameAt(position)`) equals `name`, or kMissing.
    template <typename NameAt>
    uint32_t Find(std::u16string_view name, size_t hash, NameAt nameAt) const noexcept {
      if (slots_.empty()) return kMissing;
      const size_t mask = slots_.size() - 1;
      const auto tag = static_cast<uint32_t>(hash);
      for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.positionPlusOne == 0) return kMissing;
        if (slot.hash == tag && SameName(nameAt(slot.positionPlusOne - 1), name)) {
          return slot.positionPlusOne - 1;
        }
      }
    }
    // Makes room for `count` more entries; may throw std::bad_alloc, leaving the index as it
    // was.
    void Reserve(size_t count);
    void ReserveOne() { Reserve(1); }
    // Records a name known to be absent; ReserveOne must have been called just before.
    void Insert(size_t hash, uint32_t position) noexcept;
    void Clear() noexcept;
    void Swap(NameIndex& other) noexcept;

   private:
    static bool SameName(std::u16string_view a, std::u16string_view b) noexcept {
      return a.size() == b.size() &&
             (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
    }
    struct Slot {
      uint32_t hash;
      uint32_t positionPlusOne;  // 0: empty
    };
    void Place(uint32_t hash, uint32_t positionPlusOne) noexcept;
    void Rebuild(size_t slotCount);
    std::vector<Slot> slots_;  // a power of two in size, at most half full
    size_t used_ = 0;
  };

  struct Child {
    std::u16string name;
    std::unique_ptr<CYXProperty> node;
  };

  uint32_t FindValue(std::u16string_view name, size_t hash) const noexcept;
  uint32_t FindChild(std::u16string_view name, size_t hash) const noexcept;
  // Stores a value; may throw std::bad_alloc, leaving the node as it was.
  bool PutValue(std::u16string&& name, std::u16string&& value, bool replace);
  // Attaches an owned child under a name known to be absent; may throw std::bad_alloc (the
  // child is then freed).
  CYXProperty* AppendChild(std::u16string&& name, size_t hash, std::unique_ptr<CYXProperty> node);
  // Makes room for the values and children that the elements from `first` on can add.
  void ReserveFor(const yxhost::MarkupTree& tree, uint32_t first);
  // Reads the sibling elements of `tree` from `first` on into this node (see InputFromXML);
  // `last` receives the last element read. Counts into `read`; may throw std::bad_alloc.
  void ReadElements(const yxhost::MarkupTree& tree, uint32_t first, uint32_t& last, int32_t& read);

  int32_t type_;
  std::u16string name_;
  std::vector<std::pair<std::u16string, std::u16string>> values_;
  NameIndex valueIndex_;
  std::vector<Child> children_;
  NameIndex childIndex_;
};
