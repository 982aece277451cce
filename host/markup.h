// An XML document with a current position (library "common"). Element names match as written:
// no namespace processing. The text given to SetDoc is kept and can be read back unchanged.
//
// Owned by its creator; one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "host/host_api.h"

class CYXProperty;

class YX_HOST_API CMarkup {
 public:
  CMarkup();
  ~CMarkup();
  CMarkup(const CMarkup&) = delete;
  CMarkup& operator=(const CMarkup&) = delete;

  // Loads a document and sets the position before its first top-level element. False when the
  // text is not well-formed XML (the document then holds nothing).
  bool SetDoc(const char16_t* text);
  // The text given to the last SetDoc, unchanged.
  const std::u16string& GetDoc() const;

  // Moves to the next element at the current level (named `name`, or any when null or empty).
  // True when one was found; it becomes the current element.
  bool FindElem(const char16_t* name = nullptr);
  // Steps into the current element: its children become the current level, before the first.
  bool IntoElem();
  // Steps back out: the element stepped into becomes the current element again.
  bool OutOfElem();
  // Back to before the first top-level element.
  void ResetPos();

  // Of the current element: its name, its text (character data directly inside it), whether it
  // has child elements, and its attributes by name or by index (false past the last).
  std::u16string GetTagName() const;
  std::u16string GetData() const;
  bool HasChildElem() const;
  std::u16string GetAttrib(const char16_t* name) const;
  bool GetAttribAt(size_t index, std::u16string* name, std::u16string* value) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
