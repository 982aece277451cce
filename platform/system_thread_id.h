// The system's id of the calling thread, as each backend reads it; never 0. Internal to
// platform/: the same in every copy of the platform layer in the process (a mutex's holder, the
// one thread whose allocations an armed fault counts).
#pragma once

#include <cstdint>

namespace yxplatform {

uint32_t SystemThreadId();

}  // namespace yxplatform
