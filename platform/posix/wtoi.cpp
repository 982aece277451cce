#include "platform/wtoi.h"

#include <limits>

namespace yxplatform {

namespace {

// White space as the C run-time's wide functions skip it.
bool IsBlank(char16_t c) {
  return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x00A0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The zeros of the decimal digit runs the C run-time reads, each followed by nine more.
constexpr char16_t kDigitZeros[] = {0x0030, 0x0660, 0x06F0, 0x0966, 0x09E6, 0x0A66,
                                    0x0AE6, 0x0B66, 0x0C66, 0x0CE6, 0x0D66, 0x0E50,
                                    0x0ED0, 0x0F20, 0x1040, 0x17E0, 0x1810, 0xFF10};

// The value of a decimal digit of any of those scripts; -1 for anything else.
int DigitValue(char16_t c) {
  // Almost every text is ASCII: below the second script's zero only '0'..'9' are digits.
  if (c < kDigitZeros[1]) return c >= u'0' && c <= u'9' ? c - u'0' : -1;
  for (char16_t zero : kDigitZeros) {
    if (c >= zero && c <= zero + 9) return c - zero;
  }
  return -1;
}

}  // namespace

int32_t Wtoi(const char16_t* text) {
  if (text == nullptr) return 0;
  while (IsBlank(*text)) ++text;
  bool negative = false;
  if (*text == u'+' || *text == u'-') {
    negative = *text == u'-';
    ++text;
  }
  // The magnitude grows in 64 bits and stops one past INT32_MAX + 1, so it never overflows.
  constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  int64_t magnitude = 0;
  for (int digit = DigitValue(*text); digit >= 0; digit = DigitValue(*++text)) {
    if (magnitude <= kLimit) magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    return magnitude >= kLimit ? std::numeric_limits<int32_t>::min()
                               : static_cast<int32_t>(-magnitude);
  }
  return magnitude >= kLimit ? std::numeric_limits<int32_t>::max()
                             : static_cast<int32_t>(magnitude);
}

}  // namespace yxplatform
