/*
 * Keeps a tree of named string values and named child nodes, and fills it from parsed markup. Each
 * node holds values and children in two vectors, each paired with a hash index from name to
 * position, so a vector and its index must change together. An insert looks the name up, reserves
 * index room, appends, and then indexes the new position; markup loading uses the same steps and
 * descends into nested elements. The node takes no lock, so callers must keep a change apart from
 * other uses of it.
 */
#include "host/yx_property.h"

#include <new>

#include "host/markup.h"
#include "hostlib/hook_calls.h"
#include "hostlib/markup_tree.h"
#include "platform/code_page.h"

// ---- NameIndex

size_t CYXProperty::NameIndex::HashOf(std::u16string_view name) noexcept {
  // Multiply-and-fold over eight bytes at a time: names are short, and the probe uses the low
  // bits, so every step folds the high half of the product down.
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ name.size();
  const char16_t* p = name.data();
  size_t left = name.size();
  for (; left >= 4; left -= 4, p += 4) {
    uint64_t block;
    // Copied rather than read through a cast pointer, since the units need not be aligned for
    // eight bytes.
    std::memcpy(&block, p, sizeof(block));
    hash = (hash ^ block) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 32;
  }
  // The one to three units left over are padded with zeros. The length in the seed tells a name
  // from the same name with zero units added.
  uint64_t tail = 0;
  if (left > 0) std::memcpy(&tail, p, left * sizeof(char16_t));
  hash = (hash ^ tail) * 0xC4CEB9FE1A85EC53ull;
  hash ^= hash >> 29;
  return static_cast<size_t>(hash);
}

// Keeps the table at most half full, so a probe always reaches an empty slot and ends. The size
// stays a power of two, as the mask in Place requires: five names in an empty table need 10 slots,
// so 8 doubles to 16.
void CYXProperty::NameIndex::Reserve(size_t count) {
  if ((used_ + count) * 2 <= slots_.size()) return;
  size_t slotCount = slots_.empty() ? 8 : slots_.size() * 2;
  while ((used_ + count) * 2 > slotCount) slotCount *= 2;
  Rebuild(slotCount);
}

// The new table is allocated before the swap, so a failed allocation leaves the index unchanged.
// Entries are placed again by their stored hashes, without reading a name.
void CYXProperty::NameIndex::Rebuild(size_t slotCount) {
  std::vector<Slot> old(slotCount, Slot{0, 0});
  old.swap(slots_);
  for (const Slot& slot : old) {
    if (slot.positionPlusOne != 0) Place(slot.hash, slot.positionPlusOne);
  }
}

// Stores the position plus one because 0 marks an empty slot: position 0 is kept as 1. This cannot
// grow the table, so room must have been reserved before.
void CYXProperty::NameIndex::Insert(size_t hash, uint32_t position) noexcept {
  Place(static_cast<uint32_t>(hash), position + 1);
  ++used_;
}

// Takes the first free slot from the hash's own, wrapping at the end: with 8 slots, hash 15 starts
// at 7 and goes on to 0. Equal names are not detected here; callers look the name up first.
void CYXProperty::NameIndex::Place(uint32_t hash, uint32_t positionPlusOne) noexcept {
  const size_t mask = slots_.size() - 1;
  // The probe starts from the low bits of the full hash in Find; the stored tag keeps them.
  size_t i = hash & mask;
  while (slots_[i].positionPlusOne != 0) i = (i + 1) & mask;
  slots_[i] = Slot{hash, positionPlusOne};
}

void CYXProperty::NameIndex::Clear() noexcept {
  slots_.clear();
  used_ = 0;
}

void CYXProperty::NameIndex::Swap(NameIndex& other) noexcept {
  slots_.swap(other.slots_);
  std::swap(used_, other.used_);
}

// ---- CYXProperty

CYXProperty::CYXProperty(int32_t type, const char16_t* name)
    : type_(type), name_(yxplatform::WideView(name)) {}

CYXProperty::~CYXProperty() = default;

uint32_t CYXProperty::FindValue(std::u16string_view name, size_t hash) const noexcept {
  return valueIndex_.Find(name, hash,
                          [this](uint32_t i) -> std::u16string_view { return values_[i].first; });
}

uint32_t CYXProperty::FindChild(std::u16string_view name, size_t hash) const noexcept {
  return childIndex_.Find(name, hash,
                          [this](uint32_t i) -> std::u16string_view { return children_[i].name; });
}

// Returns false only when the name is already present and `replace` is false; the held value then
// stays.
bool CYXProperty::PutValue(std::u16string&& name, std::u16string&& value, bool replace) {
  const size_t hash = NameIndex::HashOf(name);
  const uint32_t found = FindValue(name, hash);
  if (found != NameIndex::kMissing) {
    if (!replace) return false;
    values_[found].second.swap(value);
    return true;
  }
  // Index room comes first, so that nothing can throw once the value is appended. Otherwise a
  // failed allocation could leave a value that no lookup finds.
  valueIndex_.ReserveOne();
  values_.emplace_back(std::move(name), std::move(value));
  valueIndex_.Insert(hash, static_cast<uint32_t>(values_.size() - 1));
  return true;
}

// The caller must have found `name` missing and pass its hash. If an allocation throws, `node` is
// freed on the way out.
CYXProperty* CYXProperty::AppendChild(std::u16string&& name, size_t hash,
                                      std::unique_ptr<CYXProperty> node) {
  childIndex_.ReserveOne();
  children_.push_back(Child{std::move(name), std::move(node)});
  childIndex_.Insert(hash, static_cast<uint32_t>(children_.size() - 1));
  return children_.back().node.get();
}

// Past the first check this node owns `node`, even when the result is 0: a refused or failed
// insert frees it, and the caller must not touch it again.
int32_t CYXProperty::AddSubProperty(const char16_t* name, CYXProperty* node, int32_t replace) {
  if (node == nullptr || node == this) return 0;
  std::unique_ptr<CYXProperty> owned(node);
  const std::u16string_view key = yxplatform::WideView(name);
  const size_t hash = NameIndex::HashOf(key);
  const uint32_t found = FindChild(key, hash);
  if (found != NameIndex::kMissing) {
    std::unique_ptr<CYXProperty>& held = children_[found].node;
    if (held.get() == node) {
      (void)owned.release();  // already ours under this name
      return 1;
    }
    if (replace == 0) return 0;  // `owned` frees the new node
    held.swap(owned);            // `owned` frees the old one
    return 1;
  }
  try {
    AppendChild(std::u16string(key), hash, std::move(owned));
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int32_t CYXProperty::AddSubStrProperty(const char16_t* name, const char16_t* value,
                                       int32_t replace) {
  try {
    return PutValue(std::u16string(yxplatform::WideView(name)),
                    std::u16string(yxplatform::WideView(value)), replace != 0)
               ? 1
               : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// The child handed out stays owned by this node, so replacing or clearing it ends the pointer. A
// null `out` just tests for the name; a missing name leaves `out` untouched.
int32_t CYXProperty::FindSubProperty(const char16_t* name, CYXProperty** out) const {
  const std::u16string_view key = yxplatform::WideView(name);
  const uint32_t found = FindChild(key, NameIndex::HashOf(key));
  if (found == NameIndex::kMissing) return 0;
  if (out != nullptr) *out = children_[found].node.get();
  return 1;
}

// The result 0 means either a missing name or no memory for the copy.
int32_t CYXProperty::FindSubStrValue(const char16_t* name, std::u16string& out) const {
  const std::u16string_view key = yxplatform::WideView(name);
  const uint32_t found = FindValue(key, NameIndex::HashOf(key));
  if (found == NameIndex::kMissing) return 0;
  try {
    out = values_[found].second;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

void CYXProperty::Clear() {
  valueIndex_.Clear();
  childIndex_.Clear();
  values_.clear();
  // Children are freed after this node forgot them, so none is reachable half-destroyed.
  std::vector<Child> children;
  children.swap(children_);
}

// Each index moves with its vector, since its positions mean nothing for another one. The type and
// name of both nodes stay where they are.
void CYXProperty::SwapContents(CYXProperty& other) {
  if (&other == this) return;
  values_.swap(other.values_);
  valueIndex_.Swap(other.valueIndex_);
  children_.swap(other.children_);
  childIndex_.Swap(other.childIndex_);
}

// Reads the siblings after the tree's cursor, or the whole level when the cursor is not set, and
// leaves the cursor on the last one. A second call at the same level therefore returns 0.
int32_t CYXProperty::InputFromXML(CMarkup* markup) {
  // A host application sees every document load (an "acl" read that reloads, for example).
  yxhost::NotifyHostCall("InputFromXML");
  if (markup == nullptr) return 0;
  yxhost::MarkupTree& tree = *markup->tree_;
  const uint32_t first = tree.current == yxhost::MarkupTree::kNone
                             ? tree.At(tree.level).firstChild
                             : tree.At(tree.current).nextSibling;
  if (first == yxhost::MarkupTree::kNone) return 0;
  uint32_t last = first;
  int32_t read = 0;
  try {
    ReadElements(tree, first, last, read);
  } catch (const std::bad_alloc&) {
    // What was read stays; the rest of the level is skipped.
    for (uint32_t next = last; next != yxhost::MarkupTree::kNone;
         next = tree.At(next).nextSibling) {
      last = next;
    }
  }
  tree.current = last;
  return read;
}

void CYXProperty::ReserveFor(const yxhost::MarkupTree& tree, uint32_t first) {
  size_t leaves = 0;
  size_t nodes = 0;
  for (uint32_t index = first; index != yxhost::MarkupTree::kNone;
       index = tree.At(index).nextSibling) {
    ++(tree.At(index).firstChild == yxhost::MarkupTree::kNone ? leaves : nodes);
  }
  // Upper bounds: repeated names and names already present add nothing.
  if (leaves > 0) {
    values_.reserve(values_.size() + leaves);
    valueIndex_.Reserve(leaves);
  }
  if (nodes > 0) {
    children_.reserve(children_.size() + nodes);
    childIndex_.Reserve(nodes);
  }
}

// Counts each element, plus each attribute of an element that has children: <a
// x="1"><b>t</b></a><c/> adds 4 to `read`. `last` is updated before an element is read, so after a
// throw the caller knows where the loop stopped.
void CYXProperty::ReadElements(const yxhost::MarkupTree& tree, uint32_t first, uint32_t& last,
                               int32_t& read) {
  ReserveFor(tree, first);
  for (uint32_t index = first; index != yxhost::MarkupTree::kNone;
       index = tree.At(index).nextSibling) {
    last = index;
    const yxhost::MarkupTree::Element& element = tree.At(index);
    std::u16string name = yxplatform::Utf8ToWide(tree.NameOf(element));
    // An element without child elements becomes a string value, and a later one of the same name
    // replaces it. Its attributes are not read.
    if (element.firstChild == yxhost::MarkupTree::kNone) {
      PutValue(std::move(name), yxplatform::Utf8ToWide(tree.TextOf(element)), true);
      ++read;
      continue;
    }
    const size_t hash = NameIndex::HashOf(name);
    const uint32_t found = FindChild(name, hash);
    CYXProperty* node = nullptr;
    // Repeated elements of one name merge into a single child, where later values replace earlier
    // ones.
    if (found != NameIndex::kMissing) {
      node = children_[found].node.get();
    } else {
      auto made = std::make_unique<CYXProperty>(ePropertyNode, name.c_str());
      node = AppendChild(std::move(name), hash, std::move(made));
    }
    ++read;
    const yxhost::MarkupTree::Attribute* attributes = tree.AttributesOf(element);
    node->values_.reserve(node->values_.size() + element.attributeCount);
    node->valueIndex_.Reserve(element.attributeCount);
    for (uint32_t i = 0; i < element.attributeCount; ++i) {
      node->PutValue(yxplatform::Utf8ToWide(tree.NameOf(attributes[i])),
                     yxplatform::Utf8ToWide(tree.ValueOf(attributes[i])), true);
      ++read;
    }
    // The inner level gets its own `last`, so the caller's cursor stays on the outer level.
    uint32_t innerLast = element.firstChild;
    node->ReadElements(tree, element.firstChild, innerLast, read);
  }
}
