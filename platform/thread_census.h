// How many threads the platform layer has started are running now, by role, and the role of the
// calling thread. Counted by the platform itself (every Thread::Start and the end of every
// procedure), so the census needs nothing of the operating system and reads the same on every
// backend.
//
// A test seam (YX_TEST_SEAMS): only the test variant of the platform layer keeps a census. Built
// without it, the backends' notes below cost nothing and nothing else of this header exists.
//
// Process-wide; any thread. A thread counts from the moment Start returns it until its procedure
// has returned.
#pragma once

#include <cstdint>

#include "platform/export.h"
#include "platform/thread_role.h"

namespace yxplatform {

#ifdef YX_TEST_SEAMS

// Threads of `role` whose procedure is running.
YX_PLATFORM_API int32_t LiveThreads(ThreadRole role);
// The role the calling thread was started in; kOther for threads the platform did not start.
YX_PLATFORM_API ThreadRole CurrentThreadRole();

// For the backends: bracket the run of a procedure started in `role`.
YX_PLATFORM_API void CensusThreadStarting(ThreadRole role);    // before the thread exists
YX_PLATFORM_API void CensusThreadNotStarted(ThreadRole role);  // the start failed after all
YX_PLATFORM_API void CensusEnterThread(ThreadRole role);       // first thing on the new thread
YX_PLATFORM_API void CensusThreadEnded(ThreadRole role);       // after the procedure returned

#else

inline void CensusThreadStarting(ThreadRole) {}
inline void CensusThreadNotStarted(ThreadRole) {}
inline void CensusEnterThread(ThreadRole) {}
inline void CensusThreadEnded(ThreadRole) {}

#endif  // YX_TEST_SEAMS

}  // namespace yxplatform
