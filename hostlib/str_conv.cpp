/*
 * Converts zero-terminated text between UTF-16 and UTF-8 through the platform's helpers; when
 * memory runs out, the caller gets an empty string instead of an exception.
 */
#include "host/str_conv.h"

#include <new>

#include "platform/code_page.h"

void CStrConv::unicode_2_utf8(std::string& out, const char16_t* text) {
  try {
    out = yxplatform::WideToUtf8(yxplatform::WideView(text));
  } catch (const std::bad_alloc&) {
    out.clear();
  }
}

void CStrConv::utf8_2_unicode(std::u16string& out, const char* text) {
  try {
    out = yxplatform::Utf8ToWide(yxplatform::NarrowView(text));
  } catch (const std::bad_alloc&) {
    out.clear();
  }
}
