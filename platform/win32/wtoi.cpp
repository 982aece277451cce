#include "platform/wtoi.h"

#include <cstdlib>

namespace yxplatform {

// wchar_t is the UTF-16 unit on Windows.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

int32_t Wtoi(const char16_t* text) {
  if (text == nullptr) return 0;
  return static_cast<int32_t>(_wtoi(reinterpret_cast<const wchar_t*>(text)));
}

}  // namespace yxplatform
