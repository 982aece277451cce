// The platform layer's process-wide test state, in one place: what tests move or choose for the
// whole process (the seconds clock's offset, the ANSI code page chosen instead of the system's,
// injected faults, the thread census) so that the module, the host libraries and the test
// program all see the same choice. A test seam: it exists only in the test variant of the
// platform layer (YX_TEST_SEAMS); the module we ship is built without it.
//
// Internal to platform/. On Linux the platform layer is one shared library, so this is one
// object of it. On Windows every DLL and program carries its own copy of the platform layer
// (no DLL of ours travels beside the module); the program's copy owns the block and exports it
// by a function of the program (process_state_owner.cpp), and the copies in DLLs find it there.
// Nothing outside the process can reach it: no kernel object, no name. A copy in a program that
// owns none keeps a block of its own. Every field must therefore be valid when all its bytes are
// zero (a copy may read the block before any constructor of the program has run) and must not
// hold pointers or anything with a constructor; a new seam adds a field here and reads it
// through ProcessState().
//
// Any thread. The fields are atomics or guarded by the spin lock next to them.
#pragma once

#ifndef YX_TEST_SEAMS
#error "the process-wide state is a test seam: only the test variant of the platform has it"
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/process_spin_lock.h"
#include "platform/thread_role.h"

namespace yxplatform {

struct ProcessStateBlock {
  // Added to the system's seconds clock (MoveSecondsClock).
  std::atomic<int64_t> secondsOffset;
  // The system's second at which the clock was frozen (FreezeSecondsClock); 0 while it runs.
  std::atomic<int64_t> frozenAt;

  // The ANSI code page chosen with SetAnsiCodePage, where the backend keeps the choice here
  // (Windows); 0 while the system's own applies.
  ProcessSpinLock codePageLock;
  uint32_t codePage{};      // guarded by codePageLock
  char codePageName[32]{};  // guarded by codePageLock; the name as it was chosen
  std::atomic<uint32_t> codePageNow;  // codePage, for readers that need no name

  // Injected failures (fault_injection.h): how many event creations and thread starts of each
  // role are still to fail (kEvery: all), and how many did.
  std::atomic<int32_t> failingEvents;
  std::atomic<int32_t> failingThreads[kThreadRoleCount];
  std::atomic<uint64_t> struckEvents;
  std::atomic<uint64_t> struckThreads;
  // The armed allocation fault: the countdown (0: none armed), the only size that counts (0:
  // any), the only thread that counts (its system id; 0: any); counted allocations and struck
  // ones. Here, not per copy, because every copy's operator new consults it.
  std::atomic<uint64_t> allocationCountdown;
  std::atomic<size_t> allocationSize;
  std::atomic<uint32_t> allocationThread;
  std::atomic<uint64_t> countedAllocations;
  std::atomic<uint64_t> struckAllocations;

  // The thread census (thread_census.h): live threads by role.
  std::atomic<int32_t> liveThreads[kThreadRoleCount];

  // Where the backend keeps each thread's marks for every copy (Windows: a thread-local storage
  // index plus 1; 0 until a copy first needs it).
  std::atomic<uint32_t> threadMarksSlot;
};

static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the block is shared as plain memory");

// The process's block; never null.
ProcessStateBlock& ProcessState();

// What the platform layer notes about the calling thread, alike in every copy of it: the role
// it was started in and whether its allocations count (0: by its role; 1: they count; -1: not).
struct ThreadMarks {
  ThreadRole role = ThreadRole::kOther;
  int8_t counting = 0;
};
ThreadMarks CurrentThreadMarks();
void SetCurrentThreadMarks(ThreadMarks marks);

}  // namespace yxplatform
