// An XML document with a current position (library "common"). Element names match as written:
// no namespace processing. The text given to SetDoc is kept and can be read back unchanged.
// Documents with a DOCTYPE, nested deeper than 256 elements, longer than kMaxDocumentUnits UTF-16
// units, with more than 262,144 elements, or whose parse and property tree would take more than
// 16 bytes per byte of text plus 4 MB (the element layer's limits for a stanza) are refused like
// malformed text.
//
// Owned by its creator; one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "host/host_api.h"

class CYXProperty;
namespace yxhost {
class MarkupTree;
}

class YX_HOST_API CMarkup {
 public:
  CMarkup();
  ~CMarkup();
  CMarkup(const CMarkup&) = delete;
  CMarkup& operator=(const CMarkup&) = delete;

  static constexpr size_t kMaxDocumentUnits = 16 * 1024 * 1024;

  // Loads a document and sets the position before its first top-level element. False when the
  // text is not well-formed XML, is refused, or memory runs out; the document then holds nothing
  // and GetDoc gives the empty text.
  bool SetDoc(const char16_t* text);
  // The text given to the last SetDoc, unchanged.
  const std::u16string& GetDoc() const;

  // Moves to the next element at the current level after the current one (named `name`, or any
  // when null or empty). True when one was found; it becomes the current element. Otherwise the
  // position is unchanged.
  bool FindElem(const char16_t* name = nullptr);
  // Steps into the current element: its children become the current level, before the first.
  // False when there is no current element.
  bool IntoElem();
  // Steps back out: the element stepped into becomes the current element again. False at the
  // top level.
  bool OutOfElem();
  // Back to before the first top-level element.
  void ResetPos();

  // Of the current element: its name, its text (the character data directly inside it, pieces
  // between child elements joined), whether it has child elements, and its attributes by name
  // (empty when missing) or by index (false past the last; null outputs are skipped). Empty or
  // false when there is no current element.
  std::u16string GetTagName() const;
  std::u16string GetData() const;
  bool HasChildElem() const;
  std::u16string GetAttrib(const char16_t* name) const;
  bool GetAttribAt(size_t index, std::u16string* name, std::u16string* value) const;

 private:
  friend class CYXProperty;  // InputFromXML walks the parsed tree directly

  std::u16string doc_;
  std::unique_ptr<yxhost::MarkupTree> tree_;
};
