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

namespace yxplatform {

struct ProcessStateBlock {
  // Added to the system's seconds clock (MoveSecondsClock).
  std::atomic<int64_t> secondsOffset;

  // The ANSI code page chosen with SetAnsiCodePage, where the backend keeps the choice here
  // (Windows); 0 while the system's own applies.
  ProcessSpinLock codePageLock;
  uint32_t codePage;       // guarded by codePageLock
  char codePageName[32];   // guarded by codePageLock; the name as it was chosen
  std::atomic<uint32_t> codePageNow;  // codePage, for readers that need no name
};

static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the block is shared as plain memory");

// The process's block; never null.
ProcessStateBlock& ProcessState();

}  // namespace yxplatform
