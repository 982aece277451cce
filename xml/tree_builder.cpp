#include "xml/tree_builder.h"

#include <expat.h>

#include <new>
#include <string_view>
#include <vector>

#include "platform/mutex.h"
#include "xml/xml_element.h"

namespace yxxml {
namespace {

// Expat joins namespace and local name with this character; XML forbids it in names and URIs.
constexpr char kNameSeparator = '\x01';
// After a document this large the parser is freed rather than kept: Expat keeps the pools a
// document needed, and one huge document should not pin them for the life of the process.
constexpr size_t kFreeParserFromBytes = 256u * 1024u;

// A parser and its element stack, both reused from document to document.
class PooledParser {
 public:
  PooledParser() { stack_.reserve(32); }
  ~PooledParser() { Release(); }
  PooledParser(const PooledParser&) = delete;
  PooledParser& operator=(const PooledParser&) = delete;

  // A parser ready for a new document (handlers unset), or null when none can be made.
  XML_Parser Acquire() {
    if (parser_ != nullptr && XML_ParserReset(parser_, nullptr) == XML_TRUE) return parser_;
    Release();
    parser_ = XML_ParserCreateNS(nullptr, kNameSeparator);
    return parser_;
  }

  void Release() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
    parser_ = nullptr;
  }

  std::vector<XmlElement*>& Stack() { return stack_; }

 private:
  XML_Parser parser_ = nullptr;
  std::vector<XmlElement*> stack_;
};

// The idle parsers of the process, taken by whichever thread parses next. Not one parser per
// thread: a per-thread object's destructor runs when its thread ends, and on Windows that can be
// after the DLL holding its code was unloaded.
class ParserPool {
 public:
  static constexpr size_t kKeptParsers = 8;

  ParserPool() { idle_.reserve(kKeptParsers); }

  // An idle parser, or a new one.
  std::unique_ptr<PooledParser> Take() {
    {
      yxplatform::MutexLock lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<PooledParser> parser = std::move(idle_.back());
        idle_.pop_back();
        return parser;
      }
    }
    return std::make_unique<PooledParser>();
  }

  // Keeps `parser` for the next document unless enough are idle. Allocates nothing.
  void Give(std::unique_ptr<PooledParser> parser) noexcept {
    yxplatform::MutexLock lock(mutex_);
    if (idle_.size() < kKeptParsers) idle_.push_back(std::move(parser));
  }

 private:
  yxplatform::Mutex mutex_;
  std::vector<std::unique_ptr<PooledParser>> idle_ YX_GUARDED_BY(mutex_);
};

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

// What the handlers of one parse share.
struct BuildState {
  XML_Parser parser;
  std::vector<XmlElement*>& open;  // the open elements, innermost last
  std::unique_ptr<XmlElement> root;
  bool refused = false;
};

// Stops the parse for good; Parse then fails. Handlers never let an exception reach Expat.
void Refuse(BuildState* state) {
  state->refused = true;
  XML_StopParser(state->parser, XML_FALSE);
}

void OpenElement(BuildState* state, const XML_Char* name, const XML_Char** attributes) {
  if (state->open.size() >= XmlElement::kMaxDepth) {
    Refuse(state);
    return;
  }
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
  try {
    state->open.back()->AddText(std::string_view(text, static_cast<size_t>(length)));
  } catch (const std::bad_alloc&) {
    Refuse(state);
  }
}

// Entity declarations, and so entity expansion beyond the predefined entities, need a DOCTYPE.
void XMLCALL OnStartDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  Refuse(static_cast<BuildState*>(data));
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
    BuildState state{parser, pooled.Stack(), nullptr};
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, &OnStartElement, &OnEndElement);
    XML_SetCharacterDataHandler(parser, &OnText);
    XML_SetStartDoctypeDeclHandler(parser, &OnStartDoctype);
    XML_Status status = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    bool complete = status == XML_STATUS_OK && !state.refused && state.root != nullptr &&
                    state.open.empty();
    XML_SetUserData(parser, nullptr);
    state.open.clear();
    if (text.size() >= kFreeParserFromBytes) pooled.Release();
    if (!complete) return nullptr;
    return std::move(state.root);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace yxxml
