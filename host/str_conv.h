// Conversions between UTF-16 and UTF-8 (library "common"). Invalid input becomes U+FFFD; a null
// text converts to the empty text. Any thread.
#pragma once

#include <string>

#include "host/host_api.h"

class YX_HOST_API CStrConv {
 public:
  static void unicode_2_utf8(std::string& out, const char16_t* text);
  static void utf8_2_unicode(std::u16string& out, const char* text);
};
