// Conversions between UTF-16 and the process's ANSI code page, and between UTF-16 and UTF-8.
//
// Any thread. The code page is process-wide, like the host's ANSI code page: by default the code
// set of the current locale, settable by name ("CP936", "CP1252", "UTF-8"). Invalid input never
// fails: what cannot be converted becomes U+FFFD (in narrow output: the code page's replacement,
// "?" where it has none). A null text converts to the empty text.
#pragma once

#include <string>
#include <string_view>

#include "platform/export.h"

namespace yxplatform {

// Sets the ANSI code page by its iconv name; false (and nothing changed) when it is unknown,
// empty, null or carries conversion options ("CP936//IGNORE").
YX_PLATFORM_API bool SetAnsiCodePage(const char* name);
YX_PLATFORM_API std::string AnsiCodePage();

YX_PLATFORM_API std::u16string AnsiToWide(std::string_view text);
YX_PLATFORM_API std::string WideToAnsi(std::u16string_view text);
// Strict UTF-8: overlong forms, encoded surrogates, values above U+10FFFF and cut-off sequences
// each become one U+FFFD for their longest valid beginning (or for one byte), and decoding goes
// on after it. A lone surrogate in UTF-16 becomes U+FFFD in UTF-8.
YX_PLATFORM_API std::u16string Utf8ToWide(std::string_view text);
YX_PLATFORM_API std::string WideToUtf8(std::u16string_view text);
// The same into `out`, replacing its text and reusing its room. Throws std::bad_alloc when the
// room must grow and memory ran out (`out` is then unspecified but valid).
YX_PLATFORM_API void WideToUtf8(std::u16string_view text, std::string* out);

// Zero-terminated text helpers: a null pointer reads as the empty text.
inline std::u16string_view WideView(const char16_t* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}
inline std::string_view NarrowView(const char* text) {
  return text ? std::string_view(text) : std::string_view();
}

}  // namespace yxplatform
