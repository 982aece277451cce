// One Expat parser (namespace processing on, the text read as UTF-8) that reads stanza after
// stanza as one stream: it was given an opening wrapper once, and each stanza is the wrapper's
// next child. A stanza then costs no reset of the parser and no new salt, and meets the names of
// the stanzas before it already known to the parser. Read accepts exactly the texts that a parser
// reading the text alone, as a whole document, accepts:
//   - a stanza that is not well-formed or not complete, or that the handlers refused, ends the
//     stream: the parser is reset before the next one;
//   - a text the stream cannot take as a whole document would be taken (it starts with a
//     declaration, a comment, a DOCTYPE or anything but an element, or holds anything but white
//     space after its root element) is read alone by the same parser, which starts a new stream
//     afterwards.
// The stream also starts anew after every 256 KiB it read, so that the names it keeps are never
// more than one document of that size would leave, and the parser is freed after a text that
// long, as Expat keeps the pools a document needed.
//
// Owned by the pool of tree_builder.cpp and used by one thread at a time; never kept per thread
// (see object_pool.h). The hash salt is drawn once from the secure source and set again after
// every reset.
#pragma once

#include <expat.h>

#include <cstddef>
#include <string_view>

namespace yxxml {

class StanzaStream {
 public:
  // Expat joins namespace and local name with this character; XML forbids it in names and URIs.
  static constexpr char kNameSeparator = '\x01';

  // What one kind of reading does with Expat's events, each called with the reading's state.
  // Events of the wrapper and text outside the stanza's root never reach them. A handler refuses
  // the text with XML_StopParser.
  struct Handlers {
    XML_StartElementHandler start;
    XML_EndElementHandler end;
    XML_CharacterDataHandler text;
    XML_StartDoctypeDeclHandler doctype;
  };
  // Readies `state` for a reading with `parser`; called before the stream reads a text, and again
  // before the text is read alone.
  using Begin = void (*)(void* state, XML_Parser parser);

  StanzaStream();
  ~StanzaStream();
  StanzaStream(const StanzaStream&) = delete;
  StanzaStream& operator=(const StanzaStream&) = delete;

  // Reads `text` (at most XmlElement::kMaxTextBytes) with `handlers` and `state`: true when it is
  // a well-formed document of one root element and no handler refused it. False also when no
  // parser could be made.
  bool Read(std::string_view text, const Handlers& handlers, void* state, Begin begin);

 private:
  enum class Outcome { kAccepted, kRefused, kReadAlone };

  static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes);
  static void XMLCALL OnEnd(void* data, const XML_Char* name);
  static void XMLCALL OnText(void* data, const XML_Char* text, int length);
  static void XMLCALL OnDoctype(void* data, const XML_Char* name, const XML_Char* systemId,
                                const XML_Char* publicId, int hasInternalSubset);

  // The parser, reset (or made) for a new document and salted, with this stream's handlers; null
  // when none can be made. The stream has ended.
  XML_Parser Fresh();
  // The parser in the middle of the stream, given the opening first when the stream had ended.
  XML_Parser Streaming();
  Outcome ReadInStream(std::string_view text, const Handlers& handlers, void* state, Begin begin);
  bool ReadAlone(std::string_view text, const Handlers& handlers, void* state, Begin begin);
  // The reading's handlers and state, and its progress back at the start.
  void StartReading(const Handlers* handlers, void* state);
  void Release();

  XML_Parser parser_ = nullptr;
  const unsigned long salt_;
  // Whether the parser is in the middle of the stream: given the opening, and every text since
  // accepted with nothing but white space after its root.
  bool streaming_ = false;
  // Bytes the parser was given since its reset (Expat's own count of the stream's bytes).
  XML_Index position_ = 0;

  // The reading under way; null handlers while there is none (the opening's own events).
  const Handlers* handlers_ = nullptr;
  void* state_ = nullptr;
  size_t depth_ = 0;  // elements of the text open; the wrapper is not counted
  size_t roots_ = 0;  // elements begun at the top of the text
  XML_Index rootEnd_ = -1;  // the stream's byte just past the root's end tag
};

}  // namespace yxxml
