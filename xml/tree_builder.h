// Builds an XmlElement tree from one document with Expat, namespace processing on, or reads only
// a stanza's head (StanzaHead) under the same rules without building the tree.
//
// Used only by XmlElement::Parse and StanzaHead::Read. Parsers are pooled, each a stream of
// stanzas (StanzaStream) that serves one text at a time.
#pragma once

#include <memory>
#include <string_view>

namespace yxxml {

class QName;
class StanzaHead;
class XmlElement;

class TreeBuilder {
 public:
  // The document's root element; null when the text is not an acceptable document (see
  // xml_element.h). Never throws.
  static std::unique_ptr<XmlElement> Build(std::string_view text);

  // For the parser's handlers: an element from Expat's expanded name and its attribute list
  // (name, value, ..., null). Expat has already refused duplicates, so nothing is looked up.
  // May throw std::bad_alloc.
  static std::unique_ptr<XmlElement> NewElement(const char* name, const char** attributes);

  // Fills `head` (already cleared, its watched names set) from `text`; false when Build would
  // refuse the text. May throw std::bad_alloc.
  static bool ReadHead(std::string_view text, StanzaHead* head);

  // For the head reading's handlers: keeps the root's name, type, id and from; notes a child's name
  // among the watched ones. May throw std::bad_alloc.
  static void KeepRoot(StanzaHead* head, const char* name, const char** attributes);
  static void NoteChild(StanzaHead* head, const char* name);
  // Clears what a reading kept of the head, its watched names aside.
  static void ForgetRead(StanzaHead* head);

  // Whether Expat's expanded name (namespace, separator, local name) is `name`.
  static bool ExpandedNameIs(std::string_view expanded, const QName& name);
};

}  // namespace yxxml
