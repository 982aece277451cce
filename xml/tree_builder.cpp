#include "xml/tree_builder.h"

#include <expat.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "xml/object_pool.h"
#include "xml/qname.h"
#include "xml/stanza_head.h"
#include "xml/stanza_stream.h"
#include "xml/xml_element.h"

namespace yxxml {
namespace {

constexpr char kNameSeparator = StanzaStream::kNameSeparator;

// A stream of stanzas and the element stack of the trees it builds, both reused from text to text.
// (A head reads with a stream of its own.)
struct PooledParser {
  PooledParser() { stack.reserve(32); }
  StanzaStream stream;
  std::vector<XmlElement*> stack;
};

// The idle parsers of the process, taken by whichever thread parses next.
using ParserPool = ObjectPool<PooledParser, 8>;

ParserPool& Parsers() {
  static ParserPool pool;
  return pool;
}

// Gives the parser back to the pool on every way out of a parse.
class ParserLease {
 public:
  ParserLease() : parser_(Parsers().Take()) {}
  ~ParserLease() { Parsers().Give(std::move(parser_)); }
  ParserLease(const ParserLease&) = delete;
  ParserLease& operator=(const ParserLease&) = delete;

  PooledParser& operator*() { return *parser_; }

 private:
  std::unique_ptr<PooledParser> parser_;
};

// What one heap block costs beyond its bytes, as the allocator keeps it.
constexpr size_t kBlockOverhead = 16;

// The memory the tree takes for an element, its place in its parent, a text node, an attribute,
// a string: what the parse charges against its budget, a close upper estimate of the heap it
// takes (a string's bytes are charged even where they fit inside it).
constexpr size_t kElementCost = sizeof(XmlElement) + kBlockOverhead + 2 * sizeof(void*);
constexpr size_t kTextCost = sizeof(XmlText) + kBlockOverhead + 2 * sizeof(void*);
constexpr size_t kAttributeCost = sizeof(std::pair<QName, std::string>);

// The tree may take this many bytes per byte of the document, plus a fixed allowance. The
// densest real stanzas (short elements each with a short text or two attributes) take about ten.
size_t BudgetFor(size_t textBytes) {
  return XmlElement::kTreeBytesPerTextByte * textBytes + XmlElement::kTreeBytesAllowance;
}

// What the handlers of one parse share.
struct BuildState {
  BuildState(std::vector<XmlElement*>& stack, size_t bytes) : open(stack), fullBudget(bytes) {}
  std::vector<XmlElement*>& open;  // the open elements, innermost last
  const size_t fullBudget;
  XML_Parser parser = nullptr;
  std::unique_ptr<XmlElement> root;
  size_t budget = 0;    // bytes the tree may still take
  size_t elements = 0;  // elements made so far
  bool refused = false;
};

void BeginBuild(void* data, XML_Parser parser) {
  auto* state = static_cast<BuildState*>(data);
  state->parser = parser;
  state->open.clear();
  state->root.reset();
  state->budget = state->fullBudget;
  state->elements = 0;
  state->refused = false;
}

// For the tree's and the head's parse alike. Stops the parse for good; Parse then fails.
// Handlers never let an exception reach Expat.
template <typename ParseState>
void Refuse(ParseState* state) {
  state->refused = true;
  XML_StopParser(state->parser, XML_FALSE);
}

// Takes `bytes` from the budget; false, with the parse refused, when they are not there.
template <typename ParseState>
bool Charge(ParseState* state, size_t bytes) {
  if (bytes > state->budget) {
    Refuse(state);
    return false;
  }
  state->budget -= bytes;
  return true;
}

size_t ElementCost(const XML_Char* name, const XML_Char** attributes) {
  size_t cost = kElementCost + std::strlen(name);
  for (size_t i = 0; attributes[i] != nullptr; i += 2) {
    cost += kAttributeCost + std::strlen(attributes[i]) + std::strlen(attributes[i + 1]);
  }
  return cost;
}

void OpenElement(BuildState* state, const XML_Char* name, const XML_Char** attributes) {
  if (state->open.size() >= XmlElement::kMaxDepth ||
      ++state->elements > XmlElement::kMaxElements) {
    Refuse(state);
    return;
  }
  if (!Charge(state, ElementCost(name, attributes))) return;
  std::unique_ptr<XmlElement> element = TreeBuilder::NewElement(name, attributes);
  XmlElement* added;
  if (!state->open.empty()) {
    added = state->open.back()->AddElement(std::move(element));
  } else if (state->root == nullptr) {
    state->root = std::move(element);
    added = state->root.get();
  } else {  // a second root; Expat refuses it first, but the tree stays sound regardless
    Refuse(state);
    return;
  }
  state->open.push_back(added);
}

void XMLCALL OnStartElement(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* state = static_cast<BuildState*>(data);
  if (state->refused) return;
  try {
    OpenElement(state, name, attributes);
  } catch (const std::bad_alloc&) {
    Refuse(state);
  }
}

void XMLCALL OnEndElement(void* data, const XML_Char*) {
  auto* state = static_cast<BuildState*>(data);
  if (!state->refused && !state->open.empty()) state->open.pop_back();
}

void XMLCALL OnText(void* data, const XML_Char* text, int length) {
  auto* state = static_cast<BuildState*>(data);
  if (state->refused || state->open.empty()) return;
  XmlElement& element = *state->open.back();
  const bool newNode = element.Children().empty() || !element.Children().back()->IsText();
  if (!Charge(state, static_cast<size_t>(length) + (newNode ? kTextCost : 0))) return;
  try {
    element.AddText(std::string_view(text, static_cast<size_t>(length)));
  } catch (const std::bad_alloc&) {
    Refuse(state);
  }
}

// Entity declarations, and so entity expansion beyond the predefined entities, need a DOCTYPE.
void XMLCALL OnStartDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  Refuse(static_cast<BuildState*>(data));
}

// What the handlers of one head reading share. The tree is not built, but charged against the
// same budget as if it were, so that a head is read from exactly the documents Build accepts:
// `lastIsText` holds, for every open element, whether its last child so far is text (the next
// text then joins that node and costs no new one).
struct HeadState {
  HeadState(StanzaHead* read, std::vector<unsigned char>& flags, size_t bytes)
      : head(read), lastIsText(flags), fullBudget(bytes) {}
  StanzaHead* head;
  std::vector<unsigned char>& lastIsText;  // one per open element, innermost last
  const size_t fullBudget;
  XML_Parser parser = nullptr;
  size_t budget = 0;
  size_t elements = 0;
  bool rootSeen = false;
  bool refused = false;
};

void BeginHead(void* data, XML_Parser parser) {
  auto* state = static_cast<HeadState*>(data);
  state->parser = parser;
  TreeBuilder::ForgetRead(state->head);
  state->lastIsText.clear();
  state->budget = state->fullBudget;
  state->elements = 0;
  state->rootSeen = false;
  state->refused = false;
}

void OpenHeadElement(HeadState* state, const XML_Char* name, const XML_Char** attributes) {
  const size_t depth = state->lastIsText.size();
  if (depth >= XmlElement::kMaxDepth || ++state->elements > XmlElement::kMaxElements) {
    Refuse(state);
    return;
  }
  if (!Charge(state, ElementCost(name, attributes))) return;
  if (depth == 0) {
    if (state->rootSeen) {  // a second root; Expat refuses it first
      Refuse(state);
      return;
    }
    state->rootSeen = true;
    TreeBuilder::KeepRoot(state->head, name, attributes);
  } else {
    state->lastIsText.back() = 0;
    if (depth == 1) TreeBuilder::NoteChild(state->head, name);
  }
  state->lastIsText.push_back(0);
}

void XMLCALL OnHeadStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* state = static_cast<HeadState*>(data);
  if (state->refused) return;
  try {
    OpenHeadElement(state, name, attributes);
  } catch (const std::bad_alloc&) {
    Refuse(state);
  }
}

void XMLCALL OnHeadEnd(void* data, const XML_Char*) {
  auto* state = static_cast<HeadState*>(data);
  if (!state->refused && !state->lastIsText.empty()) state->lastIsText.pop_back();
}

void XMLCALL OnHeadText(void* data, const XML_Char*, int length) {
  auto* state = static_cast<HeadState*>(data);
  if (state->refused || state->lastIsText.empty()) return;
  const bool newNode = state->lastIsText.back() == 0;
  if (!Charge(state, static_cast<size_t>(length) + (newNode ? kTextCost : 0))) return;
  state->lastIsText.back() = 1;
}

void XMLCALL OnHeadDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  Refuse(static_cast<HeadState*>(data));
}

QName SplitName(const XML_Char* expanded) {
  std::string_view name(expanded);
  size_t separator = name.find(kNameSeparator);
  if (separator == std::string_view::npos) return QName(std::string_view(), name);
  return QName(name.substr(0, separator), name.substr(separator + 1));
}

}  // namespace

std::unique_ptr<XmlElement> TreeBuilder::NewElement(const char* name, const char** attributes) {
  auto element = std::make_unique<XmlElement>(SplitName(name));
  size_t count = 0;
  while (attributes[2 * count] != nullptr) ++count;
  if (count == 0) return element;
  element->attributes_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    element->attributes_.emplace_back(SplitName(attributes[2 * i]), attributes[2 * i + 1]);
  }
  return element;
}

std::unique_ptr<XmlElement> TreeBuilder::Build(std::string_view text) {
  if (text.empty() || text.size() > XmlElement::kMaxTextBytes) return nullptr;
  static constexpr StanzaStream::Handlers kHandlers{&OnStartElement, &OnEndElement, &OnText,
                                                    &OnStartDoctype};
  try {
    ParserLease lease;
    PooledParser& pooled = *lease;
    BuildState state{pooled.stack, BudgetFor(text.size())};
    const bool accepted = pooled.stream.Read(text, kHandlers, &state, &BeginBuild);
    const bool complete =
        accepted && !state.refused && state.root != nullptr && state.open.empty();
    state.open.clear();
    if (!complete) return nullptr;
    return std::move(state.root);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

// Whether the attribute name `name` (no namespace: no separator in it) is `word`.
bool NameIs(const XML_Char* name, std::string_view word) {
  for (const char c : word) {
    if (*name++ != c) return false;
  }
  return *name == '\0';
}

}  // namespace

// The root's name and its unprefixed type, id and from; an attribute in a namespace is another
// attribute.
void TreeBuilder::KeepRoot(StanzaHead* head, const XML_Char* name,
                           const XML_Char** attributes) {
  head->root_.assign(name);
  for (size_t i = 0; attributes[i] != nullptr; i += 2) {
    const XML_Char* const attribute = attributes[i];
    if (NameIs(attribute, "type")) {
      head->type_.assign(attributes[i + 1]);
    } else if (NameIs(attribute, "id")) {
      head->id_.assign(attributes[i + 1]);
    } else if (NameIs(attribute, "from")) {
      head->from_.assign(attributes[i + 1]);
    }
  }
}

void TreeBuilder::NoteChild(StanzaHead* head, const XML_Char* name) {
  for (size_t i = 0; i < head->watchedCount_; ++i) {
    if (TreeBuilder::ExpandedNameIs(name, *head->watched_[i])) head->found_ |= 1u << i;
  }
}

bool TreeBuilder::ExpandedNameIs(std::string_view expanded, const QName& name) {
  const std::string& ns = name.Namespace();
  const std::string& local = name.LocalPart();
  if (ns.empty()) return expanded == local;
  return expanded.size() == ns.size() + 1 + local.size() && expanded.starts_with(ns) &&
         expanded[ns.size()] == kNameSeparator && expanded.ends_with(local);
}

bool TreeBuilder::ReadHead(std::string_view text, StanzaHead* head) {
  if (text.empty() || text.size() > XmlElement::kMaxTextBytes) return false;
  static constexpr StanzaStream::Handlers kHandlers{&OnHeadStart, &OnHeadEnd, &OnHeadText,
                                                    &OnHeadDoctype};
  if (head->stream_ == nullptr) head->stream_ = std::make_unique<StanzaStream>();
  HeadState state{head, head->textFlags_, BudgetFor(text.size())};
  const bool accepted = head->stream_->Read(text, kHandlers, &state, &BeginHead);
  const bool complete =
      accepted && !state.refused && state.rootSeen && state.lastIsText.empty();
  state.lastIsText.clear();
  return complete;
}

void TreeBuilder::ForgetRead(StanzaHead* head) {
  head->root_.clear();
  head->type_.clear();
  head->id_.clear();
  head->from_.clear();
  head->found_ = 0;
}

}  // namespace yxxml
