#include <cstdint>
#include <cstring>
#include <string>

#include "platform/code_page.h"

// UTF-8, by hand: strict, and fast on the mostly-ASCII texts of the protocol. The same on every
// backend.
namespace yxplatform {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// One code point of UTF-16 text at `i`: a valid surrogate pair, a single unit, or U+FFFD for a
// lone surrogate. `units` receives how many units it took.
char32_t CodePointAt(std::u16string_view text, size_t i, size_t& units) {
  const char16_t c = text[i];
  units = 1;
  if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
    units = 2;
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
  }
  if (IsHighSurrogate(c) || IsLowSurrogate(c)) return kReplacement;
  return c;
}

size_t Utf8Size(char32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

char* PutUtf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

char16_t* PutUtf16(char32_t cp, char16_t* out) {
  if (cp < 0x10000) {
    *out++ = static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
  return out;
}

// Decodes the non-ASCII sequence at `p` into `out`. The second byte's allowed range excludes
// overlong forms, UTF-8-encoded surrogates and values above U+10FFFF. An invalid or cut-off
// sequence gives one U+FFFD for its longest valid beginning (at least one byte), so the next
// byte starts afresh. Returns the first byte not consumed.
const unsigned char* DecodeUtf8Sequence(const unsigned char* p, const unsigned char* end,
                                        char16_t*& out) {
  const unsigned lead = *p++;
  int trailing = 0;
  char32_t cp = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *out++ = kReplacement;
    return p;
  }
  for (int i = 0; i < trailing; ++i, ++p) {
    if (p == end || *p < low || *p > high) {
      *out++ = kReplacement;
      return p;
    }
    cp = (cp << 6) | (*p & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  out = PutUtf16(cp, out);
  return p;
}

// Whether the four units at `i` are all ASCII: whole documents (the ACL payload) pass here, and
// they are almost all ASCII.
bool FourAsciiAt(std::u16string_view text, size_t i) {
  if (text.size() - i < 4) return false;
  uint64_t four;
  std::memcpy(&four, text.data() + i, sizeof(four));
  return (four & 0xFF80FF80FF80FF80ull) == 0;
}

}  // namespace

std::u16string Utf8ToWide(std::string_view text) {
  // Never more UTF-16 units than input bytes.
  std::u16string out(text.size(), u'\0');
  char16_t* write = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      *write++ = *p++;
    } else {
      p = DecodeUtf8Sequence(p, end, write);
    }
  }
  out.resize(static_cast<size_t>(write - out.data()));
  return out;
}

std::string WideToUtf8(std::u16string_view text) {
  std::string out;
  WideToUtf8(text, &out);
  return out;
}

// Measured first, so that `out` is resized once and, when its room suffices, not reallocated.
void WideToUtf8(std::u16string_view text, std::string* out) {
  size_t size = 0;
  for (size_t i = 0, units = 1; i < text.size(); i += units) {
    if (FourAsciiAt(text, i)) {
      size += 4;
      units = 4;
      continue;
    }
    size += Utf8Size(CodePointAt(text, i, units));
  }
  out->resize(size);
  char* write = out->data();
  for (size_t i = 0, units = 1; i < text.size(); i += units) {
    if (FourAsciiAt(text, i)) {
      for (size_t k = 0; k < 4; ++k) *write++ = static_cast<char>(text[i + k]);
      units = 4;
      continue;
    }
    write = PutUtf8(CodePointAt(text, i, units), write);
  }
}

}  // namespace yxplatform
