// Builds an XmlElement tree from one document with Expat, namespace processing on.
//
// Used only by XmlElement::Parse. Each thread keeps its own Expat parser and reuses it (reset
// between documents); nothing is shared between threads.
#pragma once

#include <memory>
#include <string_view>

namespace yxxml {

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
};

}  // namespace yxxml
