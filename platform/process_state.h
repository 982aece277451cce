// The platform layer's process-wide test state, in one place: what tests move or choose for the
// whole process (the seconds clock's offset, the ANSI code page chosen instead of the system's)
// so that the module, the host libraries and the test program all see the same choice.
//
// Internal to platform/. On Linux the platform layer is one shared library, so this is one
// object of it. On Windows every DLL and program carries its own copy of the platform layer
// (no DLL of ours travels beside the module), so the block lives in memory that the operating
// system shares by name within the process: the first copy to ask creates it, zero-filled,
// and every later copy maps the same pages. Every field must therefore be valid when all its
// bytes are zero and must not hold pointers or anything with a constructor; a new seam adds a
// field here and reads it through ProcessState().
//
// Any thread. The fields are atomics or guarded by the spin lock next to them.
#pragma once

#include <atomic>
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
  uint32_t codePage;       // guarded by codePageLock
  char codePageName[32];   // guarded by codePageLock; the name as it was chosen
  std::atomic<uint32_t> codePageNow;  // codePage, for readers that need no name

  // Injected failures (fault_injection.h): how many event creations and thread starts of each
  // role are still to fail (kEvery: all), and how many did.
  std::atomic<int32_t> failingEvents;
  std::atomic<int32_t> failingThreads[kThreadRoleCount];
  std::atomic<uint64_t> struckEvents;
  std::atomic<uint64_t> struckThreads;

  // The thread census (thread_census.h): live threads by role, and which system thread runs in
  // which role, so that every copy of the platform layer tells a thread's role alike.
  std::atomic<int32_t> liveThreads[kThreadRoleCount];
  static constexpr int kRoleSlots = 256;
  struct RoleSlot {
    std::atomic<uint32_t> thread;  // the system's id of the thread; 0: free
    std::atomic<uint8_t> role;
  } roles[kRoleSlots];
};

static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the block is shared as plain memory");

// The process's block; never null.
ProcessStateBlock& ProcessState();

}  // namespace yxplatform
