// CMarkup and CYXProperty::InputFromXML on any text, as the property store uses them: load the
// document, walk it, read the children of its first element into a tree, and read them again
// into the same tree (as a refresh does), which must keep every node handed out before.
//
// The first byte chooses how the rest becomes UTF-16: as UTF-8 (converted, so invalid bytes
// become replacement characters) or as raw UTF-16 units (so lone surrogates reach the parser).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/markup.h"
#include "host/str_conv.h"
#include "host/yx_property.h"

namespace {

// Visits every element with the position operations; the number of elements seen.
size_t WalkLevel(CMarkup& markup, int depth) {
  size_t seen = 0;
  while (markup.FindElem()) {
    ++seen;
    (void)markup.GetTagName();
    (void)markup.GetData();
    std::u16string name, value;
    for (size_t i = 0; markup.GetAttribAt(i, &name, &value); ++i) {
      if (markup.GetAttrib(name.c_str()) != value) __builtin_trap();  // first of that name
    }
    (void)markup.GetAttribAt(0, nullptr, nullptr);
    if (markup.HasChildElem()) {
      if (!markup.IntoElem()) __builtin_trap();
      seen += WalkLevel(markup, depth + 1);
      if (!markup.OutOfElem()) __builtin_trap();
    }
  }
  return seen;
}

void CollectNodes(CYXProperty& node, std::vector<CYXProperty*>* nodes) {
  for (size_t i = 0; i < node.StrValueCount(); ++i) (void)node.StrValueAt(i).second.size();
  for (size_t i = 0; i < node.SubPropertyCount(); ++i) {
    CYXProperty* child = node.SubPropertyAt(i);
    if (child == nullptr || child->GetType() != ePropertyNode) __builtin_trap();
    nodes->push_back(child);
    CollectNodes(*child, nodes);
  }
}

// Reads the children of the first top-level element into `root`, as the store loads a document.
void ReadFirstElement(CMarkup& markup, CYXProperty& root) {
  markup.ResetPos();
  if (markup.FindElem() && markup.IntoElem()) {
    root.InputFromXML(&markup);
    markup.OutOfElem();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::u16string text;
  if ((data[0] & 1) == 0) {
    CStrConv::utf8_2_unicode(text, std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                                       .c_str());
  } else {
    text.resize((size - 1) / 2);
    std::memcpy(text.data(), data + 1, text.size() * 2);
    text.erase(std::min(text.find(u'\0'), text.size()));
  }

  CMarkup markup;
  if (!markup.SetDoc(text.c_str())) {
    if (!markup.GetDoc().empty() || markup.FindElem()) __builtin_trap();
    return 0;
  }
  if (markup.GetDoc() != text) __builtin_trap();
  (void)WalkLevel(markup, 0);

  CYXProperty root(ePropertyNode, u"root");
  ReadFirstElement(markup, root);
  std::vector<CYXProperty*> before;
  CollectNodes(root, &before);
  ReadFirstElement(markup, root);
  std::vector<CYXProperty*> after;
  CollectNodes(root, &after);
  // A second read goes into the nodes of the first: each is still in the tree.
  for (CYXProperty* node : before) {
    if (std::find(after.begin(), after.end(), node) == after.end()) __builtin_trap();
  }
  return 0;
}
