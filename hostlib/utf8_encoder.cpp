/*
 * Turns UTF-16 into UTF-8 by walking the text twice: first to add up the encoded size, then to
 * write into a string already resized to it. Both walks take the same four-unit ASCII shortcut and
 * decode the rest through the same function, so the size and the bytes written agree.
 */
#include "hostlib/utf8_encoder.h"

#include <cstdint>
#include <cstring>

namespace yxhost {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Writes one to four bytes without a bounds check and returns the position after them. U+20AC
// takes the three-byte branch and becomes E2 82 AC.
char* PutCodePoint(char32_t cp, char* out) {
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

// True when the four units at `p` are all ASCII.
bool FourAscii(const char16_t* p) {
  // The mask is the same for each unit, so byte order does not matter. A unit of 0x80 or more
  // leaves a bit set: 0x00E9 & 0xFF80 is 0x0080.
  uint64_t four;
  std::memcpy(&four, p, sizeof(four));
  return (four & 0xFF80FF80FF80FF80ull) == 0;
}

// The code point at `p` (a valid pair, one unit, or U+FFFD for a lone surrogate); `p` moves on.
char32_t NextCodePoint(const char16_t*& p, const char16_t* end) {
  const char16_t c = *p++;
  if (IsHighSurrogate(c) && p != end && IsLowSurrogate(*p)) {
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (*p++ - 0xDC00);
  }
  if (IsHighSurrogate(c) || IsLowSurrogate(c)) return kReplacement;
  return c;
}

size_t EncodedSize(const char16_t* p, const char16_t* end) {
  size_t size = 0;
  while (p != end) {
    if (end - p >= 4 && FourAscii(p)) {
      size += 4;
      p += 4;
      continue;
    }
    const char32_t cp = NextCodePoint(p, end);
    // These limits must match the branches of PutCodePoint, or the second walk would write past
    // the string or leave unused bytes at its end.
    size += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  return size;
}

}  // namespace

void EncodeUtf8(std::u16string_view text, std::string& out) {
  const char16_t* p = text.data();
  const char16_t* const end = p + text.size();
  out.resize(EncodedSize(p, end));
  char* write = out.data();
  while (p != end) {
    if (end - p >= 4 && FourAscii(p)) {
      write[0] = static_cast<char>(p[0]);
      write[1] = static_cast<char>(p[1]);
      write[2] = static_cast<char>(p[2]);
      write[3] = static_cast<char>(p[3]);
      write += 4;
      p += 4;
      continue;
    }
    write = PutCodePoint(NextCodePoint(p, end), write);
  }
}

}  // namespace yxhost
