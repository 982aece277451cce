// The system's id of the calling thread, as each backend reads it; never 0. Internal to
// platform/: the thread census keys the roles of running threads by it, so that every copy of
// the platform layer in the process tells a thread's role alike.
#pragma once

#include <cstdint>

namespace yxplatform {

uint32_t SystemThreadId();

}  // namespace yxplatform
