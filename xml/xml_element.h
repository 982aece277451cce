// An XML element tree with qualified names, parsed from text and printed back.
//
// An element owns its attributes and children. A parsed tree is immutable in use; any number of
// threads may read one tree at once. Parse and Print may run on any thread.
//
// Bad input gets a parse failure (null) and nothing else: text that is not well-formed, an
// undeclared prefix, a DOCTYPE (entity declarations are refused outright), elements nested deeper
// than kMaxDepth, a text longer than kMaxTextBytes, more than kMaxElements elements, or a tree
// that would take more memory than kTreeBytesPerTextByte times the text plus
// kTreeBytesAllowance. The text is read as UTF-8 whatever encoding its declaration names: the
// channel hands UTF-8 only.
//
// A parsed tree holds names and texts in UTF-8. Namespace declarations are consumed by the parser
// and are not attributes of the tree; Str() writes back the declarations an element needs.
// Adjacent character data (CDATA sections included) forms one text node; comments and processing
// instructions are dropped. The Expat parsers are pooled for the process, and each reads the
// texts it is given as one stream of stanzas (stanza_stream.h), taking or refusing each exactly
// as a document of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xml/qname.h"

namespace yxxml {

class XmlElement;

// One child of an element: either an element or a run of character data.
class XmlNode {
 public:
  virtual ~XmlNode() = default;
  virtual bool IsText() const = 0;
  const XmlElement* AsElement() const;
  // The text of a text node; empty for an element.
  virtual const std::string& Text() const;
};

class XmlText final : public XmlNode {
 public:
  explicit XmlText(std::string text) : text_(std::move(text)) {}
  bool IsText() const override { return true; }
  const std::string& Text() const override { return text_; }
  std::string& MutableText() { return text_; }

 private:
  std::string text_;
};

class XmlElement final : public XmlNode {
 public:
  // The root counts as depth 1: a document may nest kMaxDepth elements, not one more.
  static constexpr size_t kMaxDepth = 256;
  // Longest text that Parse reads, in bytes.
  static constexpr size_t kMaxTextBytes = 16u * 1024u * 1024u;
  // Most elements one document may hold: many times the tens of thousands of the largest real
  // documents, and it stops a text of empty elements long before its tree outgrows the budget.
  static constexpr size_t kMaxElements = 256u * 1024u;
  // The memory a parsed tree may take: a small multiple of its text, so that no text makes the
  // tree grow out of proportion to it (an element costs about 160 bytes, "<a/>" four).
  static constexpr size_t kTreeBytesPerTextByte = 16;
  static constexpr size_t kTreeBytesAllowance = 4u * 1024u * 1024u;

  explicit XmlElement(QName name) : name_(std::move(name)) {}
  // Moving takes the content and points its children at the new element. A moved-to element
  // keeps its own place: a new one has no parent, an assigned one stays where it stood.
  XmlElement(XmlElement&& other) noexcept;
  XmlElement& operator=(XmlElement&& other) noexcept;
  bool IsText() const override { return false; }

  // Parses one document; null when it is not acceptable (see above).
  static std::unique_ptr<XmlElement> Parse(std::string_view text);

  const QName& Name() const { return name_; }

  // The attribute's value; a shared empty text when it is missing.
  const std::string& Attr(const QName& name) const;
  bool HasAttr(const QName& name) const;
  const std::vector<std::pair<QName, std::string>>& Attributes() const { return attributes_; }

  const std::vector<std::unique_ptr<XmlNode>>& Children() const { return children_; }
  // The first child element with this name, or null.
  const XmlElement* FirstNamed(const QName& name) const;
  // The first child element, or null; NextElement walks the parent's child elements on.
  const XmlElement* FirstElement() const;
  const XmlElement* NextElement() const;
  // The text of the element's only child when that child is text; otherwise empty.
  std::string BodyText() const;
  // True when the element has exactly one child and it is text.
  bool HasOnlyTextChild() const;

  // The element as XML text, with every namespace declaration it needs, so that a child element
  // printed alone is well-formed and keeps its namespace. The element takes its namespace as the
  // default one (xmlns="" where it has none inside a namespace); namespaced attributes get the
  // prefixes ns1, ns2, ... and the xml namespace its fixed prefix. Text parsed from a document
  // prints to text that parses to the same tree; names given when building are written as they
  // stand, so they must be XML names.
  std::string Str() const;

  // Building (used by the parser and by tests).
  // Sets the attribute, replacing the value of one with the same name.
  void SetAttr(const QName& name, std::string value);
  // Appends a child element and returns it (null, nothing added, for a null child).
  XmlElement* AddElement(std::unique_ptr<XmlElement> child);
  // Appends text, merged into the last child when that is text.
  void AddText(std::string_view text);

 private:
  friend class TreeBuilder;  // appends attributes that Expat already checked for duplicates

  void AdoptChildren();

  QName name_;
  std::vector<std::pair<QName, std::string>> attributes_;
  std::vector<std::unique_ptr<XmlNode>> children_;
  const XmlElement* parent_ = nullptr;
  size_t indexInParent_ = 0;
};

}  // namespace yxxml
