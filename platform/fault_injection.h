// Failures of the platform's resources made on request, so that a host application (the
// harness) can let the module meet them through its boundary: an event that cannot be made, a
// thread that cannot be started, an allocation that fails at a chosen point.
//
// A test seam (YX_TEST_SEAMS): only the test variant of the platform layer has it. Built without
// it, the backends' questions below are answered "no" where they are asked, and nothing else of
// this header exists.
//
// Process-wide, like the resources themselves; any thread. The backends consult it in their
// Create and Start functions; an allocation hook of the host program (a replaced global operator
// new, which the test variant of the Windows DLL carries too) consults it for allocations.
// Nothing fails until a host application arms a fault.
//
// Allocations are counted only where the module's code runs: on threads started for a role
// (worker, refresh), and on other threads inside a CountedAllocations scope, which the host opens
// around each call into the module; an UncountedAllocations scope (the host's own work, done on
// the module's behalf) stops the count again until it ends. The Nth counted allocation after
// FailAllocation(N) fails, once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/export.h"
#include "platform/thread_role.h"

namespace yxplatform {

#ifdef YX_TEST_SEAMS

// The next `count` event creations fail (kEvery: every one until cleared).
YX_PLATFORM_API void FailEvents(int32_t count);
// The next `count` thread starts in `role` fail (kEvery: every one until cleared).
YX_PLATFORM_API void FailThreads(ThreadRole role, int32_t count);
// The `nth` counted allocation from now on fails (1: the very next); 0 disarms. With `ofSize`,
// only allocations of exactly that many bytes count towards `nth` (the objects of one class);
// with `callerOnly`, only those of the calling thread.
YX_PLATFORM_API void FailAllocation(uint64_t nth, size_t ofSize = 0, bool callerOnly = false);
// Every fault is disarmed.
YX_PLATFORM_API void ClearFaults();

inline constexpr int32_t kEvery = -1;

// How many injected failures have struck so far, of each kind (for the host's report).
struct FaultsStruck {
  uint64_t events = 0;
  uint64_t threads = 0;
  uint64_t allocations = 0;
};
YX_PLATFORM_API FaultsStruck FaultsSoFar();
// Counted allocations since the process started (a host can find the point it wants to fail).
YX_PLATFORM_API uint64_t CountedAllocationsSoFar();

// ---- consulted by the backends and the allocation hook ----
// True when this creation is to fail; takes one failure off the armed count.
YX_PLATFORM_API bool EventCreationFails();
YX_PLATFORM_API bool ThreadStartFails(ThreadRole role);
// Counts an allocation of `size` bytes when the calling thread counts; true when it is the one
// to fail.
YX_PLATFORM_API bool AllocationFails(size_t size);

class YX_PLATFORM_API CountedAllocations {
 public:
  CountedAllocations();
  ~CountedAllocations();
  CountedAllocations(const CountedAllocations&) = delete;
  CountedAllocations& operator=(const CountedAllocations&) = delete;

 private:
  int8_t previous_;
};

// Whether allocations of the binary that compiles this can be failed on request: true when its
// operator new is the counting one (a sanitizer that links its own ahead of it, or a module with
// a run-time of its own, leaves it false). Inline, so that it asks the caller's operator new.
// Call it while no allocation fault is armed: it arms and disarms one of its own.
inline bool AllocationFailuresReachHere();

class YX_PLATFORM_API UncountedAllocations {
 public:
  UncountedAllocations();
  ~UncountedAllocations();
  UncountedAllocations(const UncountedAllocations&) = delete;
  UncountedAllocations& operator=(const UncountedAllocations&) = delete;

 private:
  int8_t previous_;
};

inline bool AllocationFailuresReachHere() {
  FailAllocation(1, 0, /*callerOnly=*/true);
  bool failed = false;
  {
    CountedAllocations probe;
    try {
      // A call, not a new-expression: the compiler may not leave it out.
      ::operator delete(::operator new(1));
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  }
  FailAllocation(0);
  return failed;
}

#else

inline bool EventCreationFails() { return false; }
inline bool ThreadStartFails(ThreadRole) { return false; }

#endif  // YX_TEST_SEAMS

}  // namespace yxplatform
