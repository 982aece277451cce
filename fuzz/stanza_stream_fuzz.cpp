// Stanzas one after another through the element layer's stream of stanzas, each checked against a
// fresh Expat parser that reads it alone as a whole document (namespaces on, read as UTF-8): the
// tree and the head take a stanza exactly when that document is well-formed, declares no DOCTYPE
// and nests no deeper than the limit (the inputs are too short for the other limits), and a known
// stanza read after each one still reads to its tree.
//
// Input: stanzas separated by zero bytes (the channel hands zero-terminated texts), at most 16.
#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "xml/stanza_head.h"
#include "xml/xml_element.h"
#include "xml/xml_names.h"

namespace {

constexpr size_t kMaxStanzas = 16;
// Below this the memory budget and the element count cannot refuse a text: only well-formedness,
// a DOCTYPE and the depth can.
constexpr size_t kMaxCheckedBytes = 16 * 1024;

struct Alone {
  size_t depth = 0;
  size_t deepest = 0;
  bool doctype = false;
};

void XMLCALL OnStart(void* data, const XML_Char*, const XML_Char**) {
  auto* alone = static_cast<Alone*>(data);
  if (++alone->depth > alone->deepest) alone->deepest = alone->depth;
}
void XMLCALL OnEnd(void* data, const XML_Char*) { --static_cast<Alone*>(data)->depth; }
void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Alone*>(data)->doctype = true;
}

// Whether the element layer must take `text`, as a fresh parser reading it alone decides.
bool TakenAlone(std::string_view text) {
  if (text.empty()) return false;
  XML_Parser parser = XML_ParserCreateNS("UTF-8", '\x01');
  if (parser == nullptr) __builtin_trap();
  Alone alone;
  XML_SetUserData(parser, &alone);
  XML_SetElementHandler(parser, &OnStart, &OnEnd);
  XML_SetStartDoctypeDeclHandler(parser, &OnDoctype);
  const bool wellFormed =
      XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return wellFormed && !alone.doctype && alone.deepest <= yxxml::XmlElement::kMaxDepth;
}

const char kCanary[] = "<q:a xmlns:q='v' xmlns='w' q:x='1' x='2'>t<b/></q:a>";

void CheckCanary() {
  const std::unique_ptr<yxxml::XmlElement> root = yxxml::XmlElement::Parse(kCanary);
  if (root == nullptr || root->Name() != yxxml::QName("v", "a") ||
      root->Attr(yxxml::QName("v", "x")) != "1" || root->Attr(yxxml::QName("", "x")) != "2" ||
      root->Children().size() != 2 || root->BodyText() != "" ||
      root->FirstNamed(yxxml::QName("w", "b")) == nullptr) {
    __builtin_trap();
  }
}

void CheckStanza(std::string_view text) {
  const std::unique_ptr<yxxml::XmlElement> root = yxxml::XmlElement::Parse(text);
  yxxml::StanzaHead::Borrowed head;
  const bool headTaken = head->Read(text, {&yxxml::QN_IQ});
  if (headTaken != (root != nullptr)) __builtin_trap();
  if (text.size() <= kMaxCheckedBytes && (root != nullptr) != TakenAlone(text)) __builtin_trap();
  if (root != nullptr) {
    // The head read the same root.
    if (head->RootIs(root->Name()) == false) __builtin_trap();
    if (head->Type() != root->Attr(yxxml::QN_TYPE) || head->Id() != root->Attr(yxxml::QN_ID)) {
      __builtin_trap();
    }
  }
  CheckCanary();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (size_t stanzas = 0; stanzas < kMaxStanzas; ++stanzas) {
    const size_t end = rest.find('\0');
    CheckStanza(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return 0;
}
