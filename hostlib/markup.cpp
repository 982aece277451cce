/*
 * Offers a wide-text cursor over a tree whose text is UTF-8. SetDoc fills the tree, the Find, Into
 * and OutOf calls move the `level` and `current` positions stored in it, and the getters convert
 * pieces of the current element back to wide text. A new document or ResetPos leaves no current
 * element, so FindElem must succeed before IntoElem or the getters yield anything.
 */
#include "host/markup.h"

#include <new>
#include <string_view>

#include "hostlib/markup_tree.h"
#include "platform/code_page.h"

namespace {

using yxhost::MarkupTree;

// Wide text of a UTF-8 piece of the tree; empty when memory runs out.
std::u16string Wide(std::string_view utf8) {
  try {
    return yxplatform::Utf8ToWide(utf8);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace

CMarkup::CMarkup() : tree_(std::make_unique<MarkupTree>()) {}

CMarkup::~CMarkup() = default;

bool CMarkup::SetDoc(const char16_t* text) {
  // Text and tree are emptied first, so each failure below leaves an empty document instead of the
  // previous one.
  doc_.clear();
  tree_->Reset();
  if (text == nullptr) return false;
  const std::u16string_view view(text);
  if (view.size() > kMaxDocumentUnits) return false;
  try {
    const std::string utf8 = yxplatform::WideToUtf8(view);
    if (!tree_->Parse(utf8)) return false;
    // Stored last, once the text is known to parse. If this assignment throws, the tree is already
    // filled, and the handler empties it again so that text and tree agree.
    doc_.assign(view);
    return true;
  } catch (const std::bad_alloc&) {
    doc_.clear();
    tree_->Reset();
    return false;
  }
}

const std::u16string& CMarkup::GetDoc() const { return doc_; }

// Searches forward only, starting after the current element, and a null-length name matches any
// element. With siblings a, b, a and the first a current, FindElem(a) moves to the third; a
// further call returns false and stays there. Going back takes ResetPos or stepping into the
// parent again.
bool CMarkup::FindElem(const char16_t* name) {
  const std::u16string_view wanted = yxplatform::WideView(name);
  std::string wantedUtf8;
  if (!wanted.empty()) {
    try {
      // Converted once here, so the loop compares bytes instead of widening each element's name.
      wantedUtf8 = yxplatform::WideToUtf8(wanted);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  MarkupTree& tree = *tree_;
  uint32_t index = tree.current == MarkupTree::kNone ? tree.At(tree.level).firstChild
                                                     : tree.At(tree.current).nextSibling;
  for (; index != MarkupTree::kNone; index = tree.At(index).nextSibling) {
    if (wanted.empty() || tree.NameOf(tree.At(index)) == wantedUtf8) {
      tree.current = index;
      return true;
    }
  }
  return false;
}

bool CMarkup::IntoElem() {
  MarkupTree& tree = *tree_;
  if (tree.current == MarkupTree::kNone) return false;
  // An element without children can be entered too; FindElem then finds nothing until OutOfElem.
  tree.level = tree.current;
  tree.current = MarkupTree::kNone;
  return true;
}

bool CMarkup::OutOfElem() {
  MarkupTree& tree = *tree_;
  if (tree.level == MarkupTree::kDocument) return false;
  // The element that was stepped into becomes current again, so the next FindElem goes on with its
  // following sibling.
  tree.current = tree.level;
  tree.level = tree.At(tree.level).parent;
  return true;
}

void CMarkup::ResetPos() {
  tree_->level = MarkupTree::kDocument;
  tree_->current = MarkupTree::kNone;
}

std::u16string CMarkup::GetTagName() const {
  const MarkupTree& tree = *tree_;
  if (tree.current == MarkupTree::kNone) return {};
  return Wide(tree.NameOf(tree.At(tree.current)));
}

std::u16string CMarkup::GetData() const {
  const MarkupTree& tree = *tree_;
  if (tree.current == MarkupTree::kNone) return {};
  return Wide(tree.TextOf(tree.At(tree.current)));
}

bool CMarkup::HasChildElem() const {
  const MarkupTree& tree = *tree_;
  return tree.current != MarkupTree::kNone && tree.At(tree.current).firstChild != MarkupTree::kNone;
}

// An empty result can mean no current element, no such attribute, an empty value or no memory.
// GetAttribAt does report an attribute with an empty value as found.
std::u16string CMarkup::GetAttrib(const char16_t* name) const {
  const MarkupTree& tree = *tree_;
  if (tree.current == MarkupTree::kNone) return {};
  try {
    const std::string wanted = yxplatform::WideToUtf8(yxplatform::WideView(name));
    const MarkupTree::Element& element = tree.At(tree.current);
    const MarkupTree::Attribute* attributes = tree.AttributesOf(element);
    for (uint32_t i = 0; i < element.attributeCount; ++i) {
      if (tree.NameOf(attributes[i]) == wanted) {
        return yxplatform::Utf8ToWide(tree.ValueOf(attributes[i]));
      }
    }
  } catch (const std::bad_alloc&) {
  }
  return {};
}

bool CMarkup::GetAttribAt(size_t index, std::u16string* name, std::u16string* value) const {
  const MarkupTree& tree = *tree_;
  if (tree.current == MarkupTree::kNone) return false;
  const MarkupTree::Element& element = tree.At(tree.current);
  // The attributes of all elements share one array, so without this test a larger index would read
  // another element's attribute.
  if (index >= element.attributeCount) return false;
  const MarkupTree::Attribute& attribute = tree.AttributesOf(element)[index];
  try {
    if (name != nullptr) *name = yxplatform::Utf8ToWide(tree.NameOf(attribute));
    if (value != nullptr) *value = yxplatform::Utf8ToWide(tree.ValueOf(attribute));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
