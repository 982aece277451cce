/*
 * Holds the element tree: parsing is handed to the tree builder and printing to the printer, while
 * lookup, building and moving work here on the vectors an element owns. A child element points
 * back to its parent and remembers its slot there, which lets sibling traversal go on without an
 * iterator. Both links are set when the child is appended, and the parent link is renewed when the
 * parent's content moves to another element.
 */
#include "xml/xml_element.h"

#include <new>

#include "xml/tree_builder.h"
#include "xml/xml_printer.h"

namespace yxxml {
namespace {

const std::string& EmptyText() {
  // An empty string holds no heap memory, so using it during exit is harmless; a heap-held one
  // would be reported as leaked once the module is unloaded.
  static const std::string empty;
  return empty;
}

}  // namespace

// The cast needs no run-time type check because a node that is not text is an XmlElement.
const XmlElement* XmlNode::AsElement() const {
  return IsText() ? nullptr : static_cast<const XmlElement*>(this);
}

const std::string& XmlNode::Text() const { return EmptyText(); }

XmlElement::XmlElement(XmlElement&& other) noexcept
    : name_(std::move(other.name_)),
      attributes_(std::move(other.attributes_)),
      children_(std::move(other.children_)) {
  AdoptChildren();
}

XmlElement& XmlElement::operator=(XmlElement&& other) noexcept {
  if (this != &other) {
    name_ = std::move(other.name_);
    attributes_ = std::move(other.attributes_);
    children_ = std::move(other.children_);
    AdoptChildren();
  }
  return *this;
}

// Only the parent pointer needs renewing: moving the vector keeps the order, so each stored slot
// still holds. Text nodes carry no link.
void XmlElement::AdoptChildren() {
  for (std::unique_ptr<XmlNode>& child : children_) {
    if (!child->IsText()) static_cast<XmlElement*>(child.get())->parent_ = this;
  }
}

std::unique_ptr<XmlElement> XmlElement::Parse(std::string_view text) {
  return TreeBuilder::Build(text);
}

// A missing attribute and one with an empty value look the same here; HasAttr tells them apart.
const std::string& XmlElement::Attr(const QName& name) const {
  for (const auto& [key, value] : attributes_) {
    if (key == name) return value;
  }
  return EmptyText();
}

bool XmlElement::HasAttr(const QName& name) const {
  for (const auto& attribute : attributes_) {
    if (attribute.first == name) return true;
  }
  return false;
}

const XmlElement* XmlElement::FirstNamed(const QName& name) const {
  for (const std::unique_ptr<XmlNode>& child : children_) {
    const XmlElement* element = child->AsElement();
    if (element != nullptr && element->name_ == name) return element;
  }
  return nullptr;
}

const XmlElement* XmlElement::FirstElement() const {
  for (const std::unique_ptr<XmlNode>& child : children_) {
    if (const XmlElement* element = child->AsElement()) return element;
  }
  return nullptr;
}

const XmlElement* XmlElement::NextElement() const {
  if (parent_ == nullptr) return nullptr;
  const auto& siblings = parent_->children_;
  // With children a, text, b, a call on a (slot 0) skips slot 1 and returns b from slot 2. The
  // last element yields null.
  for (size_t i = indexInParent_ + 1; i < siblings.size(); ++i) {
    if (const XmlElement* element = siblings[i]->AsElement()) return element;
  }
  return nullptr;
}

std::string XmlElement::BodyText() const {
  return HasOnlyTextChild() ? children_.front()->Text() : std::string();
}

bool XmlElement::HasOnlyTextChild() const {
  // The size test comes first because front() on an empty vector is undefined.
  return children_.size() == 1 && children_.front()->IsText();
}

std::string XmlElement::Str() const {
  std::string text;
  text.reserve(128);
  XmlPrinter::Print(*this, &text);
  return text;
}

void XmlElement::SetAttr(const QName& name, std::string value) {
  for (auto& [key, current] : attributes_) {
    if (key == name) {
      // Replacing in place keeps the attribute's position, and so the printed order.
      current = std::move(value);
      return;
    }
  }
  attributes_.emplace_back(name, std::move(value));
}

XmlElement* XmlElement::AddElement(std::unique_ptr<XmlElement> child) {
  if (child == nullptr) return nullptr;
  child->parent_ = this;
  // Taken before the push, the size is the slot the child is about to get. The returned pointer
  // outlives later growth of the vector, which moves the owning pointers and not the elements.
  child->indexInParent_ = children_.size();
  XmlElement* added = child.get();
  children_.push_back(std::move(child));
  return added;
}

void XmlElement::AddText(std::string_view text) {
  if (text.empty()) return;  // an empty node would not survive printing
  // Merging keeps two text nodes from standing side by side: "ab" then "cd" gives one node "abcd",
  // so BodyText still sees a single child.
  if (!children_.empty() && children_.back()->IsText()) {
    static_cast<XmlText*>(children_.back().get())->MutableText().append(text);
    return;
  }
  children_.push_back(std::make_unique<XmlText>(std::string(text)));
}

}  // namespace yxxml
