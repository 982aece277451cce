/*
 * Multiplies a wait by a factor parsed on the first call and kept in a function-local static,
 * whose initialisation is thread-safe.
 */
#include "harness/wait_pace.h"

#include <cstdlib>

namespace yxharness {

namespace {

int ScaleFromEnvironment() {
  const char* text = std::getenv("YXPROP_WAIT_SCALE");
  if (text == nullptr) return 1;
  char* end = nullptr;
  const long scale = std::strtol(text, &end, 10);
  // Trailing text is refused: "3x" gives 1, not 3.
  return end != text && *end == '\0' && scale >= 1 && scale <= 100 ? static_cast<int>(scale) : 1;
}

}  // namespace

std::chrono::milliseconds Paced(std::chrono::milliseconds timeout) {
  static const int scale = ScaleFromEnvironment();
  return timeout * scale;
}

}  // namespace yxharness
