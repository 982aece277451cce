/*
 * Turns a tree into text in one recursive pass, appending straight to the caller's string. The
 * default namespace travels down as an argument, so it falls back by itself when a call returns;
 * attribute prefixes sit in a stack shared by the whole print and cut back as each element ends.
 * Both are views into the tree's names, which must stay unchanged until printing is done.
 */
#include "xml/xml_printer.h"

#include "xml/xml_element.h"
#include "xml/xml_names.h"

namespace yxxml {
namespace {

// The replacement of `c` where it must be escaped, or null.
const char* TextEscape(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    // Character data may not contain "]]>", so escaping each > rules that sequence out.
    case '>': return "&gt;";
    case '\r': return "&#13;";
    default: return nullptr;
  }
}

const char* AttributeEscape(char c) {
  switch (c) {
    case '"': return "&quot;";
    case '\'': return "&apos;";
    case '\n': return "&#10;";
    case '\t': return "&#9;";
    default: return TextEscape(c);
  }
}

// Appends `text`, copying the runs that need no escape in one piece.
template <const char* (*Escape)(char)>
void AppendEscaped(std::string_view text, std::string* out) {
  // Start of the part not yet copied. For "a<b" the match at 1 appends "a" and "&lt;" and sets run
  // to 2; the final append adds "b", or nothing when the last character was escaped.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* replacement = Escape(text[i]);
    if (replacement == nullptr) continue;
    out->append(text, run, i - run);
    out->append(replacement);
    run = i + 1;
  }
  out->append(text, run, std::string_view::npos);
}

void AppendPrefix(unsigned number, std::string* out) {
  out->append("ns");
  out->append(std::to_string(number));
}

}  // namespace

void XmlPrinter::AppendEscapedText(std::string_view text, std::string* out) {
  AppendEscaped<&TextEscape>(text, out);
}

void XmlPrinter::AppendEscapedAttribute(std::string_view value, std::string* out) {
  AppendEscaped<&AttributeEscape>(value, out);
}

void XmlPrinter::Print(const XmlElement& element, std::string* out) {
  XmlPrinter printer(out);
  printer.PrintElement(element, std::string_view());
}

void XmlPrinter::PrintElement(const XmlElement& element, std::string_view default_ns) {
  const std::string& ns = element.Name().Namespace();
  out_->push_back('<');
  PrintTagName(element);
  // The xml prefix needs no declaration, and such an element passes the surrounding default on to
  // its children unchanged.
  if (ns != NS_XML && ns != default_ns) {
    out_->append(" xmlns=\"");
    AppendEscapedAttribute(ns, out_);
    out_->push_back('"');
    default_ns = ns;
  }
  // Noted before the attributes are printed, so that prefixes they declare serve the children too
  // and are dropped only after the end tag.
  size_t outer_bindings = bindings_.size();
  PrintAttributes(element);
  if (element.Children().empty()) {
    out_->append("/>");
  } else {
    out_->push_back('>');
    for (const std::unique_ptr<XmlNode>& child : element.Children()) {
      if (child->IsText()) {
        AppendEscapedText(child->Text(), out_);
      } else {
        PrintElement(*child->AsElement(), default_ns);
      }
    }
    out_->append("</");
    PrintTagName(element);
    out_->push_back('>');
  }
  bindings_.resize(outer_bindings);
}

void XmlPrinter::PrintTagName(const XmlElement& element) {
  if (element.Name().Namespace() == NS_XML) out_->append("xml:");
  out_->append(element.Name().LocalPart());
}

void XmlPrinter::PrintAttributes(const XmlElement& element) {
  for (const auto& [name, value] : element.Attributes()) {
    out_->push_back(' ');
    if (name.Namespace() == NS_XML) {
      out_->append("xml:");
    } else if (!name.Namespace().empty()) {
      // PrefixFor runs before AppendPrefix writes, so a new declaration lands ahead of the
      // attribute: xmlns:ns1="u" ns1:a="v".
      AppendPrefix(PrefixFor(name.Namespace()), out_);
      out_->push_back(':');
    }
    out_->append(name.LocalPart());
    out_->append("=\"");
    AppendEscapedAttribute(value, out_);
    out_->push_back('"');
  }
}

unsigned XmlPrinter::PrefixFor(std::string_view uri) {
  for (auto binding = bindings_.rbegin(); binding != bindings_.rend(); ++binding) {
    if (binding->uri == uri) return binding->number;
  }
  // Numbers are not reused after a binding is dropped: if one child used ns1, its sibling gets ns2
  // even for the same namespace. An inner prefix thus cannot hide an outer one.
  unsigned number = next_number_++;
  bindings_.push_back(Binding{uri, number});
  out_->append("xmlns:");
  AppendPrefix(number, out_);
  out_->append("=\"");
  AppendEscapedAttribute(uri, out_);
  out_->append("\" ");
  return number;
}

}  // namespace yxxml
