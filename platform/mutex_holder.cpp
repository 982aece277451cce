// The debug builds' record of which thread holds a Mutex, for AssertHeld; shared by every
// backend. Release builds keep no record (mutex.h makes these empty).
#include "platform/mutex.h"

#ifndef NDEBUG

#include <cstdio>
#include <cstdlib>

#include "platform/system_thread_id.h"

namespace yxplatform {

// Relaxed is enough: a thread that holds the mutex wrote its own id itself, and a thread that
// does not hold it cannot read its own id back, as its last write of `holder_` was the 0 it
// stored before it let go.
void Mutex::AssertHeld() const {
  if (holder_.load(std::memory_order_relaxed) == SystemThreadId()) return;
  std::fputs("yxplatform: a mutex is not held by the thread that asserts it\n", stderr);
  std::abort();
}

void Mutex::NoteHeld() noexcept { holder_.store(SystemThreadId(), std::memory_order_relaxed); }

void Mutex::NoteFree() noexcept { holder_.store(0, std::memory_order_relaxed); }

}  // namespace yxplatform

#endif
