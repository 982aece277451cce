#include "tasks/token_generator.h"

#include <array>
#include <cstdint>
#include <new>

#include "platform/random.h"

namespace yxprop {

static_assert(TokenGenerator::kAlphabet.size() == 64);

TokenGenerator::TokenGenerator() : source_(yxplatform::SecureRandomBytes) {}

TokenGenerator::TokenGenerator(RandomSource source) : source_(source) {}

bool TokenGenerator::MakeToken(std::string* token) const {
  std::array<uint8_t, kTokenLength> bytes{};
  if (source_ == nullptr || !source_(bytes.data(), bytes.size())) return false;
  try {
    std::string text(kTokenLength, '\0');
    // 256 is a multiple of 64, so the low six bits of a uniform byte are uniform: no bias.
    for (size_t i = 0; i < kTokenLength; ++i) text[i] = kAlphabet[bytes[i] & 0x3F];
    token->swap(text);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace yxprop
