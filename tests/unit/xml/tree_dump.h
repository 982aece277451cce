// A one-line picture of an element tree for comparing trees in tests:
//   {ns}name[attr=value {ns}attr=value]('text' {ns}child ...)
#pragma once

#include <string>

#include "xml/xml_element.h"

namespace yxxml::testing {

inline std::string Dump(const XmlElement& element) {
  std::string out = element.Name().Merged();
  if (!element.Attributes().empty()) {
    out += '[';
    for (size_t i = 0; i < element.Attributes().size(); ++i) {
      const auto& [name, value] = element.Attributes()[i];
      if (i > 0) out += ' ';
      out += name.Merged() + "=" + value;
    }
    out += ']';
  }
  if (!element.Children().empty()) {
    out += '(';
    for (size_t i = 0; i < element.Children().size(); ++i) {
      const XmlNode& child = *element.Children()[i];
      if (i > 0) out += ' ';
      out += child.IsText() ? "'" + child.Text() + "'" : Dump(*child.AsElement());
    }
    out += ')';
  }
  return out;
}

// The dump of the parsed text, or "<no parse>".
inline std::string ParseDump(std::string_view text) {
  std::unique_ptr<XmlElement> root = XmlElement::Parse(text);
  return root ? Dump(*root) : "<no parse>";
}

}  // namespace yxxml::testing
