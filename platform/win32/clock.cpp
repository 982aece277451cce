/*
 * Stateless forwards to the system's clocks and sleep.
 */
#include "platform/clock.h"

#include <windows.h>

#include <ctime>

#include "platform/system_seconds.h"

namespace yxplatform {

// Wraps to 0 after about 49.7 days; compare by unsigned difference.
uint32_t TickCount() { return GetTickCount(); }

int64_t SystemSeconds() { return static_cast<int64_t>(_time64(nullptr)); }

void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace yxplatform
