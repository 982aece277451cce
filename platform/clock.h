// The clocks the module reads: the millisecond tick count and the seconds clock.
//
// Any thread. The seconds clock is the system clock; in the test variant of the platform layer
// (YX_TEST_SEAMS) plus a process-wide offset that tests move (token lifetimes, "interval_time")
// instead of sleeping, and a freeze. The module we ship has neither.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace yxplatform {

// Milliseconds since an arbitrary start, wrapping at 2^32 like the host's tick count.
YX_PLATFORM_API uint32_t TickCount();

// Seconds since 1970-01-01 UTC (in the test variant, plus the offset below).
YX_PLATFORM_API int64_t Time64();

#ifdef YX_TEST_SEAMS

// Moves the seconds clock by `seconds` (may be negative) for the whole process.
YX_PLATFORM_API void MoveSecondsClock(int64_t seconds);
// Sets the offset back to 0 (a frozen clock stays frozen).
YX_PLATFORM_API void ResetSecondsClock();
// Stops the seconds clock where it stands, so that a check at an exact expiry boundary does not
// depend on the wall clock ticking; moves still apply. Thawing lets it run on from where it stood.
YX_PLATFORM_API void FreezeSecondsClock();
YX_PLATFORM_API void ThawSecondsClock();
YX_PLATFORM_API bool SecondsClockFrozen();
#endif  // YX_TEST_SEAMS

YX_PLATFORM_API void SleepMs(uint32_t milliseconds);

}  // namespace yxplatform
