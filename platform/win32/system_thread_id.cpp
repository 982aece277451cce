/*
 * Gives the calling thread's Windows id, which may be reused once that thread has ended.
 */
#include "platform/system_thread_id.h"

#include <windows.h>

namespace yxplatform {

uint32_t SystemThreadId() { return static_cast<uint32_t>(GetCurrentThreadId()); }

}  // namespace yxplatform
