#include "hostlib/markup_tree.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "host/yx_property.h"

namespace yxhost {
namespace {

// What one heap block costs beyond its bytes, as the allocator keeps it.
constexpr size_t kBlockOverhead = 16;
// A string value of the property tree: its entry, its place in the name index (kept at most half
// full) and the heap blocks of its two strings.
constexpr size_t kValueCost =
    sizeof(std::pair<std::u16string, std::u16string>) + 4 * sizeof(uint32_t) + 2 * kBlockOverhead;
// What an element that turns out to hold elements costs beyond a value: the node, its place in
// its parent (a name and a pointer) and the index.
constexpr size_t kNodeExtraCost = sizeof(CYXProperty) + kBlockOverhead + sizeof(std::u16string) +
                                  sizeof(void*) + 4 * sizeof(uint32_t);
// Every byte of a name or text is kept in the pool and again as UTF-16 by the property tree.
constexpr size_t kCostPerTextByte = 1 + sizeof(char16_t);

size_t BudgetFor(size_t textBytes) {
  return MarkupTree::kTreeBytesPerTextByte * textBytes + MarkupTree::kTreeBytesAllowance;
}

}  // namespace

// Turns Expat's callbacks into the element array. Every callback catches its own allocation
// failure and stops the parser: no exception may unwind through Expat.
class MarkupTreeBuilder {
 public:
  MarkupTreeBuilder(MarkupTree& tree, XML_Parser parser, size_t budget)
      : tree_(tree), parser_(parser), budget_(budget) {
    open_.push_back({MarkupTree::kDocument, MarkupTree::kNone});
    texts_.emplace_back();
  }

  bool Failed() const { return failed_; }
  bool AllClosed() const { return open_.size() == 1; }

  static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    static_cast<MarkupTreeBuilder*>(self)->Guarded(
        [&](MarkupTreeBuilder& b) { b.Start(name, attributes); });
  }
  static void XMLCALL OnEnd(void* self, const XML_Char*) {
    static_cast<MarkupTreeBuilder*>(self)->Guarded([](MarkupTreeBuilder& b) { b.End(); });
  }
  static void XMLCALL OnText(void* self, const XML_Char* text, int size) {
    static_cast<MarkupTreeBuilder*>(self)->Guarded(
        [&](MarkupTreeBuilder& b) { b.Text(text, size); });
  }
  // A DOCTYPE could declare entities that expand without bound; such documents are refused.
  static void XMLCALL OnDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                int) {
    static_cast<MarkupTreeBuilder*>(self)->Refuse();
  }

 private:
  // Both fields are indexes, since `elements_` may move its storage as it grows.
  struct Open {
    uint32_t element;
    uint32_t lastChild;
  };

  template <typename Step>
  void Guarded(Step step) {
    // Expat can still deliver some callbacks after XML_StopParser; they must not touch the
    // half-built tree.
    if (failed_) return;
    try {
      step(*this);
    } catch (const std::bad_alloc&) {
      Refuse();
    }
  }

  void Refuse() {
    failed_ = true;
    // XML_FALSE makes the stop final, not a pause that could be resumed, and XML_Parse reports an
    // error.
    XML_StopParser(parser_, XML_FALSE);
  }

  // Takes `bytes` from the budget; false, with the parse refused, when they are not there.
  bool Charge(size_t bytes) {
    if (bytes > budget_) {
      Refuse();
      return false;
    }
    budget_ -= bytes;
    return true;
  }

  // Returns an offset because a pointer would dangle once the pool grows.
  uint32_t PutInPool(std::string_view text) {
    const auto offset = static_cast<uint32_t>(tree_.pool_.size());
    tree_.pool_.append(text);
    return offset;
  }

  // The element with its attributes, as a value; the first child element of an element makes it
  // a node.
  size_t StartCost(const XML_Char* name, const XML_Char** attributes) const {
    size_t cost = sizeof(MarkupTree::Element) + kValueCost + kCostPerTextByte * std::strlen(name);
    for (size_t i = 0; attributes[i] != nullptr; i += 2) {
      cost += sizeof(MarkupTree::Attribute) + kValueCost +
              kCostPerTextByte * (std::strlen(attributes[i]) + std::strlen(attributes[i + 1]));
    }
    if (open_.size() > 1 && open_.back().lastChild == MarkupTree::kNone) cost += kNodeExtraCost;
    return cost;
  }

  void Start(const XML_Char* name, const XML_Char** attributes) {
    if (open_.size() > MarkupTree::kMaxDepth || ++elements_ > MarkupTree::kMaxElements) {
      Refuse();
      return;
    }
    if (!Charge(StartCost(name, attributes))) return;
    MarkupTree::Element element;
    element.parent = open_.back().element;
    const std::string_view nameText(name);
    element.nameOffset = PutInPool(nameText);
    element.nameSize = static_cast<uint32_t>(nameText.size());
    element.firstAttribute = static_cast<uint32_t>(tree_.attributes_.size());
    for (size_t i = 0; attributes[i] != nullptr; i += 2) {
      const std::string_view attributeName(attributes[i]);
      const std::string_view attributeValue(attributes[i + 1]);
      MarkupTree::Attribute attribute;
      attribute.nameOffset = PutInPool(attributeName);
      attribute.nameSize = static_cast<uint32_t>(attributeName.size());
      attribute.valueOffset = PutInPool(attributeValue);
      attribute.valueSize = static_cast<uint32_t>(attributeValue.size());
      tree_.attributes_.push_back(attribute);
      ++element.attributeCount;
    }
    const auto index = static_cast<uint32_t>(tree_.elements_.size());
    if (texts_.size() <= open_.size()) texts_.emplace_back();
    open_.reserve(open_.size() + 1);
    tree_.elements_.push_back(element);
    // Nothing below can fail: the element is linked and opened together.
    Open& parent = open_.back();
    if (parent.lastChild == MarkupTree::kNone) {
      tree_.elements_[parent.element].firstChild = index;
    } else {
      tree_.elements_[parent.lastChild].nextSibling = index;
    }
    parent.lastChild = index;
    texts_[open_.size()].clear();
    open_.push_back({index, MarkupTree::kNone});
  }

  // Stores the text gathered directly inside the element, without that of its children. For
  // <a>x<b>y</b>z</a>, slot 2 gives b "y", and slot 1 gives a "xz".
  void End() {
    const size_t depth = open_.size() - 1;
    MarkupTree::Element& element = tree_.elements_[open_.back().element];
    const std::string& text = texts_[depth];
    element.textOffset = PutInPool(text);
    element.textSize = static_cast<uint32_t>(text.size());
    open_.pop_back();
  }

  void Text(const XML_Char* text, int size) {
    // Outside the top-level element Expat reports nothing but white space; it belongs nowhere.
    if (open_.size() <= 1) return;
    if (!Charge(kCostPerTextByte * static_cast<size_t>(size))) return;
    texts_[open_.size() - 1].append(text, static_cast<size_t>(size));
  }

  MarkupTree& tree_;
  XML_Parser parser_;
  std::vector<Open> open_;          // the open elements, the document first
  std::vector<std::string> texts_;  // by depth: the text gathered so far inside each open element
  size_t budget_;                   // bytes the trees may still take
  size_t elements_ = 0;             // elements made so far
  bool failed_ = false;
};

// Creates the document element, which Reset relies on being there.
MarkupTree::MarkupTree() { elements_.emplace_back(); }

void MarkupTree::Reset() noexcept {
  pool_.clear();
  attributes_.clear();
  elements_.resize(1);  // never grows: no allocation
  // The old document element would still point at a first child that was just dropped.
  elements_[0] = Element();
  level = kDocument;
  current = kNone;
}

bool MarkupTree::Parse(std::string_view utf8) {
  Reset();
  if (utf8.size() > static_cast<size_t>(INT_MAX)) return false;
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                      &XML_ParserFree);
  if (!parser) return false;
  bool ok = false;
  try {
    // Names, texts and values are pieces of the input; entities only ever shorten them.
    pool_.reserve(utf8.size());
    MarkupTreeBuilder builder(*this, parser.get(), BudgetFor(utf8.size()));
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), &MarkupTreeBuilder::OnStart, &MarkupTreeBuilder::OnEnd);
    XML_SetCharacterDataHandler(parser.get(), &MarkupTreeBuilder::OnText);
    XML_SetStartDoctypeDeclHandler(parser.get(), &MarkupTreeBuilder::OnDoctype);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    const XML_Status status =
        XML_Parse(parser.get(), utf8.data(), static_cast<int>(utf8.size()), XML_TRUE);
    ok = status == XML_STATUS_OK && !builder.Failed() && builder.AllClosed();
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) Reset();
  return ok;
}

}  // namespace yxhost
