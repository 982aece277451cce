/*
 * Reads the kernel's thread id, distinct for each live thread.
 */
#include "platform/system_thread_id.h"

#include <unistd.h>

namespace yxplatform {

uint32_t SystemThreadId() { return static_cast<uint32_t>(gettid()); }

}  // namespace yxplatform
