// Decimal text to integer with the C run-time's _wtoi rules: leading white space (Unicode's
// spaces included), an optional sign, then decimal digits up to the first non-digit -- the
// run-time reads the decimal digits of other scripts too (Arabic-Indic, Devanagari, Thai,
// full-width, ...); text without a leading number gives 0; values out of range saturate at
// INT32_MIN / INT32_MAX. A null text gives 0. On Windows this is the run-time's own _wtoi.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace yxplatform {

YX_PLATFORM_API int32_t Wtoi(const char16_t* text);

}  // namespace yxplatform
