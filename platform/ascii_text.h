// The ASCII code page as both backends convert it themselves: the system's own tables differ
// (Wine's US-ASCII maps 0xE9 to "i"), and a code page with no converter falls back to it.
// Internal to platform/; any thread.
#pragma once

#include <string>
#include <string_view>

namespace yxplatform {

// Bytes below 0x80 as they are; every other byte becomes U+FFFD.
std::u16string AsciiToWide(std::string_view text);
// Units below 0x80 as they are; every other unit becomes one "?", as Windows writes its default
// character.
std::string WideToAscii(std::u16string_view text);

}  // namespace yxplatform
