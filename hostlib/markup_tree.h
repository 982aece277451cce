// The parsed form of a CMarkup document and its current position: elements in document order
// in one array, linked to parent, first child and next sibling; names, texts and attribute values
// as UTF-8 in one pool. Parsing is Expat without namespace processing (names as written), with
// the input's encoding forced to UTF-8, no DOCTYPE (so no entity declarations), at most
// kMaxDepth nested elements and kMaxElements elements, and within a memory budget: the parse is
// charged what this tree and the property tree that CYXProperty::InputFromXML makes of it take
// (a close upper estimate), and a document that would take more than kTreeBytesPerTextByte
// times its text plus kTreeBytesAllowance is refused whole, as the element layer refuses a
// stanza.
//
// Owned by its CMarkup (CYXProperty::InputFromXML reads it directly); one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yxhost {

class MarkupTree {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  // Element 0 stands for the document: its children are the top-level elements.
  static constexpr uint32_t kDocument = 0;
  static constexpr size_t kMaxDepth = 256;
  // The same limits as the element layer's for a stanza (xml/xml_element.h).
  static constexpr size_t kMaxElements = 256u * 1024u;
  static constexpr size_t kTreeBytesPerTextByte = 16;
  static constexpr size_t kTreeBytesAllowance = 4u * 1024u * 1024u;

  struct Element {
    uint32_t parent = kNone;
    uint32_t firstChild = kNone;
    uint32_t nextSibling = kNone;
    uint32_t nameOffset = 0;
    uint32_t nameSize = 0;
    uint32_t textOffset = 0;
    uint32_t textSize = 0;
    uint32_t firstAttribute = 0;
    uint32_t attributeCount = 0;
  };
  struct Attribute {
    uint32_t nameOffset = 0;
    uint32_t nameSize = 0;
    uint32_t valueOffset = 0;
    uint32_t valueSize = 0;
  };

  // The current position: the element whose children form the current level, and the current
  // element at that level (kNone: before the first).
  uint32_t level = kDocument;
  uint32_t current = kNone;

  MarkupTree();

  // Replaces the tree by the document in `utf8`. False when the text is not well-formed, holds
  // a DOCTYPE, nests too deep, has too many elements, exceeds its budget, or memory runs out;
  // the tree is then the empty document. The position is before the first top-level element
  // either way.
  bool Parse(std::string_view utf8);
  // The empty document (capacity is kept for the next parse).
  void Reset() noexcept;

  const Element& At(uint32_t index) const { return elements_[index]; }
  std::string_view NameOf(const Element& element) const {
    return Slice(element.nameOffset, element.nameSize);
  }
  std::string_view TextOf(const Element& element) const {
    return Slice(element.textOffset, element.textSize);
  }
  const Attribute* AttributesOf(const Element& element) const {
    return attributes_.data() + element.firstAttribute;
  }
  std::string_view NameOf(const Attribute& attribute) const {
    return Slice(attribute.nameOffset, attribute.nameSize);
  }
  std::string_view ValueOf(const Attribute& attribute) const {
    return Slice(attribute.valueOffset, attribute.valueSize);
  }

 private:
  friend class MarkupTreeBuilder;

  std::string_view Slice(uint32_t offset, uint32_t size) const {
    return std::string_view(pool_.data() + offset, size);
  }

  std::string pool_;
  std::vector<Element> elements_;
  std::vector<Attribute> attributes_;
};

}  // namespace yxhost
