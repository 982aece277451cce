#include "xml/tree_builder.h"

#include <expat.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "platform/random.h"
#include "xml/object_pool.h"
#include "xml/qname.h"
#include "xml/stanza_head.h"
#include "xml/xml_element.h"

namespace yxxml {
namespace {

// Expat decodes what a document declares unless told otherwise; the channel hands UTF-8 only.
constexpr XML_Char kEncoding[] = "UTF-8";

// Expat joins namespace and local name with this character; XML forbids it in names and URIs.
constexpr char kNameSeparator = '\x01';
// After a document this large the parser is freed rather than kept: Expat keeps the pools a
// document needed, and one huge document should not pin them for the life of the process.
constexpr size_t kFreeParserFromBytes = 256u * 1024u;

// A hash salt from the secure source; 0 (Expat then draws its own for each document) when the
// source failed.
unsigned long DrawHashSalt() {
  unsigned long salt = 0;
  if (!yxplatform::SecureRandomBytes(&salt, sizeof salt)) return 0;
  return salt;
}

// A parser and its element stack, both reused from document to document.
class PooledParser {
 public:
  PooledParser() : salt_(DrawHashSalt()) { stack_.reserve(32); }
  ~PooledParser() { Release(); }
  PooledParser(const PooledParser&) = delete;
  PooledParser& operator=(const PooledParser&) = delete;

  // A parser ready for a new document (handlers unset), or null when none can be made.
  XML_Parser Acquire() {
    if (parser_ == nullptr || XML_ParserReset(parser_, kEncoding) != XML_TRUE) {
      Release();
      parser_ = XML_ParserCreateNS(kEncoding, kNameSeparator);
      if (parser_ == nullptr) return nullptr;
    }
    // A reset clears the salt, and Expat would draw a new one from the system for every
    // document; the salt drawn for this parser still keeps its name hashes unpredictable.
    if (salt_ != 0) XML_SetHashSalt(parser_, salt_);
    return parser_;
  }

  void Release() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
    parser_ = nullptr;
  }

  std::vector<XmlElement*>& Stack() { return stack_; }
  std::vector<unsigned char>& TextFlags() { return textFlags_; }

 private:
  XML_Parser parser_ = nullptr;
  const unsigned long salt_;
  std::vector<XmlElement*> stack_;
  std::vector<unsigned char> textFlags_;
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

// The handlers of one kind of parse: the tree's or the head's.
struct Handlers {
  XML_StartElementHandler start;
  XML_EndElementHandler end;
  XML_CharacterDataHandler text;
  XML_StartDoctypeDeclHandler doctype;
};

// Parses all of `text` with `parser` (acquired from `pooled`), `state` being the handlers' data;
// whether Expat accepted the text. The parser is ready for the next document afterwards, or
// freed after a large one.
bool RunParse(PooledParser& pooled, XML_Parser parser, std::string_view text, void* state,
              const Handlers& handlers) {
  XML_SetUserData(parser, state);
  XML_SetElementHandler(parser, handlers.start, handlers.end);
  XML_SetCharacterDataHandler(parser, handlers.text);
  XML_SetStartDoctypeDeclHandler(parser, handlers.doctype);
  const XML_Status status =
      XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
  XML_SetUserData(parser, nullptr);
  if (text.size() >= kFreeParserFromBytes) pooled.Release();
  return status == XML_STATUS_OK;
}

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
  XML_Parser parser;
  std::vector<XmlElement*>& open;  // the open elements, innermost last
  std::unique_ptr<XmlElement> root;
  size_t budget;        // bytes the tree may still take
  size_t elements = 0;  // elements made so far
  bool refused = false;
};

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
  XML_Parser parser;
  StanzaHead* head;
  std::vector<unsigned char>& lastIsText;  // one per open element, innermost last
  size_t budget;
  size_t elements = 0;
  bool rootSeen = false;
  bool refused = false;
};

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
  try {
    ParserLease lease;
    PooledParser& pooled = *lease;
    XML_Parser parser = pooled.Acquire();
    if (parser == nullptr) return nullptr;
    pooled.Stack().clear();
    BuildState state{parser, pooled.Stack(), nullptr, BudgetFor(text.size())};
    const bool accepted =
        RunParse(pooled, parser, text, &state,
                 Handlers{&OnStartElement, &OnEndElement, &OnText, &OnStartDoctype});
    const bool complete =
        accepted && !state.refused && state.root != nullptr && state.open.empty();
    state.open.clear();
    if (!complete) return nullptr;
    return std::move(state.root);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The root's name and its unprefixed type, id and from; an attribute in a namespace is another
// attribute.
void TreeBuilder::KeepRoot(StanzaHead* head, const XML_Char* name,
                           const XML_Char** attributes) {
  head->root_.assign(name);
  for (size_t i = 0; attributes[i] != nullptr; i += 2) {
    const std::string_view name(attributes[i]);
    if (name == "type") {
      head->type_.assign(attributes[i + 1]);
    } else if (name == "id") {
      head->id_.assign(attributes[i + 1]);
    } else if (name == "from") {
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
  ParserLease lease;
  PooledParser& pooled = *lease;
  XML_Parser parser = pooled.Acquire();
  if (parser == nullptr) return false;
  pooled.TextFlags().clear();
  HeadState state{parser, head, pooled.TextFlags(), BudgetFor(text.size())};
  const bool accepted = RunParse(pooled, parser, text, &state,
                                 Handlers{&OnHeadStart, &OnHeadEnd, &OnHeadText, &OnHeadDoctype});
  const bool complete =
      accepted && !state.refused && state.rootSeen && state.lastIsText.empty();
  state.lastIsText.clear();
  return complete;
}

}  // namespace yxxml
