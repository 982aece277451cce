#include "xml/stanza_stream.h"

#include "platform/random.h"

namespace yxxml {
namespace {

// Expat decodes what a document declares unless told otherwise; the channel hands UTF-8 only.
constexpr XML_Char kEncoding[] = "UTF-8";
// The element every stanza of a stream stands in. It declares no namespace, so that a stanza
// meets the same names in scope as a document of its own.
constexpr char kOpening[] = "<stanzas>";
constexpr int kOpeningBytes = sizeof kOpening - 1;
// After this many bytes the stream starts anew, and after a text this long the parser is freed:
// Expat keeps the names and pools it needed, and one long stream or one huge document should not
// pin them for the life of the process.
constexpr XML_Index kRestreamFromBytes = 256 * 1024;
constexpr size_t kFreeParserFromBytes = 256u * 1024u;

// A hash salt from the secure source; 0 (Expat then draws its own for each document) when the
// source failed.
unsigned long DrawHashSalt() {
  unsigned long salt = 0;
  if (!yxplatform::SecureRandomBytes(&salt, sizeof salt)) return 0;
  return salt;
}

// Whether the stream can take `text` as it would be taken alone: it starts with an element's
// start tag (anything else before the root, a declaration, comment, instruction or DOCTYPE, is
// read alone).
bool StartsWithElement(std::string_view text) {
  return text.size() >= 2 && text[0] == '<' && text[1] != '?' && text[1] != '!' && text[1] != '/';
}

bool OnlyWhiteSpace(std::string_view text) {
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

}  // namespace

StanzaStream::StanzaStream() : salt_(DrawHashSalt()) {}

StanzaStream::~StanzaStream() { Release(); }

void StanzaStream::Release() {
  if (parser_ != nullptr) XML_ParserFree(parser_);
  parser_ = nullptr;
  streaming_ = false;
}

XML_Parser StanzaStream::Fresh() {
  streaming_ = false;
  if (parser_ == nullptr || XML_ParserReset(parser_, kEncoding) != XML_TRUE) {
    Release();
    parser_ = XML_ParserCreateNS(kEncoding, StanzaStream::kNameSeparator);
    if (parser_ == nullptr) return nullptr;
  }
  // A reset clears the salt, and Expat would draw a new one from the system for every document;
  // the salt drawn for this parser still keeps its name hashes unpredictable.
  if (salt_ != 0) XML_SetHashSalt(parser_, salt_);
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, &OnStart, &OnEnd);
  XML_SetCharacterDataHandler(parser_, &OnText);
  XML_SetStartDoctypeDeclHandler(parser_, &OnDoctype);
  position_ = 0;
  return parser_;
}

XML_Parser StanzaStream::Streaming() {
  if (streaming_) return parser_;
  if (Fresh() == nullptr) return nullptr;
  StartReading(nullptr, nullptr);
  if (XML_Parse(parser_, kOpening, kOpeningBytes, XML_FALSE) != XML_STATUS_OK) return nullptr;
  position_ = kOpeningBytes;
  streaming_ = true;
  return parser_;
}

void StanzaStream::StartReading(const Handlers* handlers, void* state) {
  handlers_ = handlers;
  state_ = state;
  depth_ = 0;
  roots_ = 0;
  rootEnd_ = -1;
}

bool StanzaStream::Read(std::string_view text, const Handlers& handlers, void* state,
                        Begin begin) {
  const Outcome outcome =
      StartsWithElement(text) ? ReadInStream(text, handlers, state, begin) : Outcome::kReadAlone;
  const bool accepted = outcome == Outcome::kReadAlone ? ReadAlone(text, handlers, state, begin)
                                                       : outcome == Outcome::kAccepted;
  StartReading(nullptr, nullptr);
  if (text.size() >= kFreeParserFromBytes) Release();
  return accepted;
}

StanzaStream::Outcome StanzaStream::ReadInStream(std::string_view text, const Handlers& handlers,
                                                 void* state, Begin begin) {
  XML_Parser parser = Streaming();
  if (parser == nullptr) return Outcome::kRefused;
  StartReading(&handlers, state);
  begin(state, parser);
  const XML_Index start = position_;
  const XML_Status status =
      XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_FALSE);
  position_ += static_cast<XML_Index>(text.size());
  // Not well-formed, refused, or not complete: the stream cannot go on from where it stopped.
  if (status != XML_STATUS_OK || roots_ != 1 || depth_ != 0 || rootEnd_ < start) {
    streaming_ = false;
    return Outcome::kRefused;
  }
  // What follows the root: white space is what a document may end with, too; anything else
  // (a comment, an instruction, text, another tag) the document alone decides on.
  if (!OnlyWhiteSpace(text.substr(static_cast<size_t>(rootEnd_ - start)))) {
    streaming_ = false;
    return Outcome::kReadAlone;
  }
  if (position_ >= kRestreamFromBytes) streaming_ = false;
  return Outcome::kAccepted;
}

bool StanzaStream::ReadAlone(std::string_view text, const Handlers& handlers, void* state,
                             Begin begin) {
  XML_Parser parser = Fresh();
  if (parser == nullptr) return false;
  StartReading(&handlers, state);
  begin(state, parser);
  // The parser finishes its document; the next stream begins with a reset.
  return XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) ==
         XML_STATUS_OK;
}

void XMLCALL StanzaStream::OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* self = static_cast<StanzaStream*>(data);
  if (self->handlers_ == nullptr) return;
  if (self->depth_++ == 0) ++self->roots_;
  self->handlers_->start(self->state_, name, attributes);
}

void XMLCALL StanzaStream::OnEnd(void* data, const XML_Char* name) {
  auto* self = static_cast<StanzaStream*>(data);
  if (self->handlers_ == nullptr || self->depth_ == 0) return;  // the opening's end
  if (--self->depth_ == 0) {
    // Just past the end tag; for an empty element tag Expat reports its end with no bytes of
    // its own, at the tag's end.
    self->rootEnd_ =
        XML_GetCurrentByteIndex(self->parser_) + XML_GetCurrentByteCount(self->parser_);
  }
  self->handlers_->end(self->state_, name);
}

void XMLCALL StanzaStream::OnText(void* data, const XML_Char* text, int length) {
  auto* self = static_cast<StanzaStream*>(data);
  if (self->handlers_ == nullptr || self->depth_ == 0) return;
  self->handlers_->text(self->state_, text, length);
}

void XMLCALL StanzaStream::OnDoctype(void* data, const XML_Char* name, const XML_Char* systemId,
                                     const XML_Char* publicId, int hasInternalSubset) {
  auto* self = static_cast<StanzaStream*>(data);
  if (self->handlers_ == nullptr) return;
  self->handlers_->doctype(self->state_, name, systemId, publicId, hasInternalSubset);
}

}  // namespace yxxml
