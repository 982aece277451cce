/*
 * Converts between ASCII and UTF-16 one unit at a time, so the length never changes; each
 * non-ASCII byte becomes U+FFFD, each non-ASCII unit a question mark.
 */
#include "platform/ascii_text.h"

namespace yxplatform {

std::u16string AsciiToWide(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    out[i] = byte < 0x80 ? byte : u'\xFFFD';
  }
  return out;
}

std::string WideToAscii(std::u16string_view text) {
  std::string out(text.size(), '?');
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] < 0x80) out[i] = static_cast<char>(text[i]);
  }
  return out;
}

}  // namespace yxplatform
