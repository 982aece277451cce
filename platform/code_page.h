// Conversions between UTF-16 and the calling thread's ANSI code page, and between UTF-16 and
// UTF-8.
//
// Any thread. The code page is the calling thread's, as the host's is: on Windows the ANSI code
// page of the thread's locale (CP_THREAD_ACP), elsewhere the code set of the current locale.
// The test variant of the platform layer (YX_TEST_SEAMS) lets tests choose it by name ("CP936",
// "CP1252", "UTF-8") for the process, standing in for the system's, and on POSIX for one thread,
// standing in for a thread's own locale; a thread's own wins over the process's. Invalid input
// never fails: what cannot be converted becomes U+FFFD (in narrow output: the code page's
// replacement, "?" where it has none). A null text converts to the empty text.
#pragma once

#include <string>
#include <string_view>

#include "platform/export.h"

namespace yxplatform {

#ifdef YX_TEST_SEAMS
// Sets the process's ANSI code page by its iconv name; false (and nothing changed) when it is
// unknown, empty, null or carries conversion options ("CP936//IGNORE").
YX_PLATFORM_API bool SetAnsiCodePage(const char* name);
#if !defined(_WIN32)
// Sets the calling thread's own code page, as a thread's locale does on Windows; null or empty
// gives the thread the process's again. False (and nothing changed) for a name SetAnsiCodePage
// refuses.
YX_PLATFORM_API bool SetThreadAnsiCodePage(const char* name);
#endif
#endif  // YX_TEST_SEAMS
// The name of the calling thread's code page ("CP936", or the name it was chosen by).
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
