// Makes access tokens: 32 characters, each drawn uniformly from the 64 characters of the Base64
// alphabet (RFC 4648), from a cryptographically secure source of random bytes.
//
// A value type, owned by whoever holds it (the token registry). Any thread; it keeps no state
// beyond the source it was given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace yxprop {

class TokenGenerator {
 public:
  // Fills `size` bytes; false when it could not.
  using RandomSource = bool (*)(void* buffer, size_t size);

  static constexpr size_t kTokenLength = 32;
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

  // The operating system's secure source unless a test gives another.
  TokenGenerator();
  explicit TokenGenerator(RandomSource source);

  // Writes a new token into `token`. False when the source failed (or the text could not be
  // allocated); `token` is then left untouched. Never throws.
  bool MakeToken(std::string* token) const;

 private:
  RandomSource source_;
};

}  // namespace yxprop
