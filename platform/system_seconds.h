// The system's own seconds clock, as each backend reads it. Internal to platform/: the module
// reads Time64, which in the test variant adds the process-wide offset and freezing
// that tests set.
#pragma once

#include <cstdint>

namespace yxplatform {

// Seconds since 1970-01-01 UTC by the system clock.
int64_t SystemSeconds();

}  // namespace yxplatform
