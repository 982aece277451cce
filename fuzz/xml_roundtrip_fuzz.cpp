// The XML element layer on any text: parsing never fails other than by returning null, and a
// parsed tree printed back parses again to the same tree, which prints to the same text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "xml/xml_element.h"

namespace {

bool SameTree(const yxxml::XmlElement& a, const yxxml::XmlElement& b) {
  if (a.Name() != b.Name() || a.Attributes() != b.Attributes()) return false;
  if (a.Children().size() != b.Children().size()) return false;
  for (size_t i = 0; i < a.Children().size(); ++i) {
    const yxxml::XmlNode& x = *a.Children()[i];
    const yxxml::XmlNode& y = *b.Children()[i];
    if (x.IsText() != y.IsText()) return false;
    if (x.IsText() ? x.Text() != y.Text() : !SameTree(*x.AsElement(), *y.AsElement())) {
      return false;
    }
  }
  return true;
}

// Reads what the module reads of a stanza: attributes by name, child elements by walking and by
// name, body texts.
size_t Walk(const yxxml::XmlElement& element) {
  size_t seen = element.Attr(yxxml::QName("", "type")).size() + element.BodyText().size();
  for (const yxxml::XmlElement* child = element.FirstElement(); child != nullptr;
       child = child->NextElement()) {
    if (element.FirstNamed(child->Name()) == nullptr) __builtin_trap();
    seen += Walk(*child);
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::unique_ptr<yxxml::XmlElement> parsed = yxxml::XmlElement::Parse(text);
  if (!parsed) return 0;
  (void)Walk(*parsed);
  const std::string printed = parsed->Str();
  const std::unique_ptr<yxxml::XmlElement> again = yxxml::XmlElement::Parse(printed);
  if (!again) __builtin_trap();             // printed text that does not parse
  if (!SameTree(*parsed, *again)) __builtin_trap();  // printed text that means another tree
  if (again->Str() != printed) __builtin_trap();     // printing is not stable
  // A child printed alone keeps its namespace and parses to the same subtree.
  for (const yxxml::XmlElement* child = parsed->FirstElement(); child != nullptr;
       child = child->NextElement()) {
    const std::unique_ptr<yxxml::XmlElement> alone = yxxml::XmlElement::Parse(child->Str());
    if (!alone || !SameTree(*child, *alone)) __builtin_trap();
  }
  return 0;
}
