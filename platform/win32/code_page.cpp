#include "platform/code_page.h"

#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/ascii_text.h"

#ifdef YX_TEST_SEAMS
#include "platform/process_state.h"
#endif

namespace yxplatform {

namespace {

constexpr UINT kUtf8 = CP_UTF8;
// US-ASCII. Windows' own table for it maps bytes above 0x7F to the ASCII character of their low
// seven bits (0xE9 "é" to "i"); converted here instead, so that such a byte becomes U+FFFD.
constexpr UINT kAscii = 20127;
constexpr char16_t kReplacement = 0xFFFD;

#ifdef YX_TEST_SEAMS
// Longer names are no code page's (and would not fit where the test variant keeps a choice).
constexpr size_t kLongestName = sizeof(ProcessStateBlock{}.codePageName);

struct NamedCodePage {
  const char* name;
  UINT number;
};

// Names that are no "CP<number>", as the POSIX backend knows them too.
constexpr NamedCodePage kNamed[] = {
    {"UTF-8", kUtf8}, {"UTF8", kUtf8}, {"ASCII", kAscii}, {"GB18030", 54936}, {"IBM037", 37},
};

bool EqualsIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 'a' + 'A') : *a;
    if (x != *b) return false;
  }
  return *a == *b;
}

// The number a name stands for, or 0. Option suffixes ("//IGNORE") are no part of a name.
UINT NumberOf(const char* name) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr) return 0;
  if (std::strlen(name) >= kLongestName) return 0;
  for (const NamedCodePage& named : kNamed) {
    if (EqualsIgnoringCase(name, named.name)) return named.number;
  }
  if ((name[0] != 'C' && name[0] != 'c') || (name[1] != 'P' && name[1] != 'p')) return 0;
  UINT number = 0;
  const char* digit = name + 2;
  if (*digit == '\0' || *digit == '0') return 0;
  for (; *digit >= '0' && *digit <= '9'; ++digit) {
    number = number * 10 + static_cast<UINT>(*digit - '0');
    if (number > 65535) return 0;
  }
  return *digit == '\0' ? number : 0;
}
#endif  // YX_TEST_SEAMS

std::string NameOf(UINT number) {
  if (number == kUtf8) return "UTF-8";
  char name[16];
  std::snprintf(name, sizeof(name), "CP%u", number);
  return name;
}

// The calling thread's ANSI code page, as CP_THREAD_ACP converts: its locale's; the system's
// for a locale that has none.
UINT ThreadCodePage() {
  DWORD number = 0;
  const int read =
      GetLocaleInfoW(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                     reinterpret_cast<LPWSTR>(&number), sizeof(number) / sizeof(WCHAR));
  return read != 0 && number != CP_ACP ? static_cast<UINT>(number) : GetACP();
}

#ifdef YX_TEST_SEAMS
// A test's choice stands in for the system's code page: it applies to threads that keep the
// process's locale; a thread with a locale of its own converts with that locale's.
bool ThreadHasOwnLocale() { return GetThreadLocale() != GetUserDefaultLCID(); }

UINT CurrentCodePage() {
  const UINT chosen = ProcessState().codePageNow.load(std::memory_order_acquire);
  return chosen != 0 && !ThreadHasOwnLocale() ? chosen : ThreadCodePage();
}
#else
UINT CurrentCodePage() { return ThreadCodePage(); }
#endif

// ---- narrow to wide

// MB_ERR_INVALID_CHARS makes an invalid byte sequence fail the call instead of being mapped to
// some character; code pages that take no flags (the ISO 2022 ones) are converted without.
int ToWide(UINT codePage, const char* text, int size, wchar_t* out, int room) {
  int written = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, size, out, room);
  if (written == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    written = MultiByteToWideChar(codePage, 0, text, size, out, room);
  }
  return written;
}

// Text that holds invalid sequences, character by character: the shortest run of one to four
// bytes that converts is one character; a byte that starts none becomes U+FFFD.
std::u16string ToWideRepairing(UINT codePage, std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  wchar_t units[8];
  for (size_t at = 0; at < text.size();) {
    int taken = 0;
    int written = 0;
    for (int length = 1; length <= 4 && at + length <= text.size(); ++length) {
      written = ToWide(codePage, text.data() + at, length, units, 8);
      if (written > 0) {
        taken = length;
        break;
      }
    }
    if (taken == 0) {
      out.push_back(kReplacement);
      ++at;
      continue;
    }
    out.append(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(written));
    at += static_cast<size_t>(taken);
  }
  return out;
}

// ---- wide to narrow

// WC_NO_BEST_FIT_CHARS: a character the code page lacks becomes the default character ("?")
// instead of a look-alike (a full-width quote must not turn into a real one). Code pages that
// take no flags are converted without.
int ToNarrow(UINT codePage, const wchar_t* text, int size, char* out, int room) {
  int written =
      WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text, size, out, room, nullptr, nullptr);
  if (written == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    written = WideCharToMultiByte(codePage, 0, text, size, out, room, nullptr, nullptr);
  }
  return written;
}

}  // namespace

#ifdef YX_TEST_SEAMS
bool SetAnsiCodePage(const char* name) {
  const UINT number = NumberOf(name);
  if (number == 0 || (number != kUtf8 && number != kAscii && !IsValidCodePage(number))) {
    return false;
  }
  ProcessStateBlock& state = ProcessState();
  state.codePageLock.Lock();
  state.codePage = number;
  std::snprintf(state.codePageName, sizeof(state.codePageName), "%s", name);
  state.codePageNow.store(number, std::memory_order_release);
  state.codePageLock.Unlock();
  return true;
}

std::string AnsiCodePage() {
  if (ThreadHasOwnLocale()) return NameOf(ThreadCodePage());
  ProcessStateBlock& state = ProcessState();
  state.codePageLock.Lock();
  std::string name = state.codePage != 0 ? state.codePageName : "";
  state.codePageLock.Unlock();
  return name.empty() ? NameOf(ThreadCodePage()) : name;
}
#else
std::string AnsiCodePage() { return NameOf(ThreadCodePage()); }
#endif

std::u16string AnsiToWide(std::string_view text) {
  if (text.empty()) return {};
  const UINT codePage = CurrentCodePage();
  if (codePage == kUtf8) return Utf8ToWide(text);
  if (codePage == kAscii) return AsciiToWide(text);
  // Texts beyond INT_MAX bytes cannot be passed at all; none of the module's comes near.
  if (text.size() > static_cast<size_t>(INT_MAX)) return ToWideRepairing(codePage, text);
  const int size = static_cast<int>(text.size());
  // Never more UTF-16 units than bytes.
  std::u16string out(text.size(), u'\0');
  const int written =
      ToWide(codePage, text.data(), size, reinterpret_cast<wchar_t*>(out.data()), size);
  if (written <= 0) return ToWideRepairing(codePage, text);
  out.resize(static_cast<size_t>(written));
  return out;
}

std::string WideToAnsi(std::u16string_view text) {
  if (text.empty()) return {};
  const UINT codePage = CurrentCodePage();
  if (codePage == kUtf8) return WideToUtf8(text);
  if (codePage == kAscii) return WideToAscii(text);
  if (text.size() > static_cast<size_t>(INT_MAX) / 4) return {};
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int size = static_cast<int>(text.size());
  const int needed = ToNarrow(codePage, wide, size, nullptr, 0);
  if (needed <= 0) return {};
  std::string out(static_cast<size_t>(needed), '\0');
  const int written = ToNarrow(codePage, wide, size, out.data(), needed);
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return out;
}

}  // namespace yxplatform
