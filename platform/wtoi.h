// Decimal text to integer with the C run-time's _wtoi rules: leading white space, an optional
// sign, then digits up to the first non-digit; text without a leading number gives 0; values out
// of range saturate at INT32_MIN / INT32_MAX. A null text gives 0.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace yxplatform {

YX_PLATFORM_API int32_t Wtoi(const char16_t* text);

}  // namespace yxplatform
