// Writes an XmlElement as XML text with the namespace declarations it needs.
//
// Used by XmlElement::Str. One printer per call; any thread, any number at once on one tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace yxxml {

class XmlElement;

class XmlPrinter {
 public:
  // Appends `element` to `out` as if it stood alone: nothing is declared around it.
  static void Print(const XmlElement& element, std::string* out);

  // The escaped forms, appended to `out`: in text & < > and carriage return (which a parser would
  // otherwise turn into a line feed); in a double-quoted attribute value also " ' and the
  // whitespace characters that attribute normalisation would otherwise turn into spaces.
  static void AppendEscapedText(std::string_view text, std::string* out);
  static void AppendEscapedAttribute(std::string_view value, std::string* out);

 private:
  // A prefix "ns<number>" bound to `uri` by an element being printed.
  struct Binding {
    std::string_view uri;
    unsigned number;
  };

  explicit XmlPrinter(std::string* out) : out_(out) {}

  void PrintElement(const XmlElement& element, std::string_view default_ns);
  void PrintTagName(const XmlElement& element);
  void PrintAttributes(const XmlElement& element);
  // The number of the prefix bound to `uri`, declaring a new one on the open tag when none is.
  unsigned PrefixFor(std::string_view uri);

  std::string* out_;
  std::vector<Binding> bindings_;  // innermost last
  unsigned next_number_ = 1;
};

}  // namespace yxxml
