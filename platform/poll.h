// Polling before sleeping: a waiter that expects its signal within microseconds checks for it a
// short while instead of sleeping at once, because a wake-up through the kernel costs as much as
// handling the signal. For the task worker's event and a resource lookup's answer, and for the
// module's locks.
//
// Free of state; any thread may call these.
#pragma once

#include <atomic>
#include <chrono>

#if defined(_M_IX86) || defined(_M_X64) || defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace yxplatform {

// A hint to the processor that the calling thread is polling: it saves power and lets the other
// hardware thread of the core run.
// Microsoft's compiler names the processor _M_IX86 / _M_X64 and has no GCC builtins; a processor
// named by neither compiler stops the build rather than polling without the hint.
inline void CpuRelax() noexcept {
#if defined(_M_IX86) || defined(_M_X64) || defined(__i386__) || defined(__x86_64__)
  _mm_pause();
#elif defined(_M_ARM64)
  __yield();
#elif defined(__aarch64__)
  asm volatile("yield");
#else
#error "CpuRelax: how does this processor hear that the thread polls?"
#endif
}

// How long a waiter polls before it sleeps.
inline constexpr auto kPollBeforeSleep = std::chrono::microseconds(50);

// Polls `ready` until it gives true (true) or `end` has passed (false). `ready` must be cheap and
// must not block: an atomic load.
template <typename Ready>
bool PollUntil(std::chrono::steady_clock::time_point end, Ready ready) {
  do {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
      CpuRelax();
    }
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// Takes `lockable` (a mutex), trying a while before it sleeps on it: the holder of a short section
// (a match, a wake-up, a pass's step) usually leaves it sooner than a sleeping thread can be
// woken again, as the host's critical sections assume with their spin count.
//
// A lock that cannot be taken leaves no safe way on: the data it guards would be touched
// unguarded. noexcept turns that (practically unreachable) failure into termination instead of
// an exception crossing the interface.
template <typename Lockable>
void LockSpinningFirst(Lockable& lockable) noexcept {
  constexpr int kSpinTries = 100;
  for (int tries = 0; tries < kSpinTries; ++tries) {
    if (lockable.try_lock()) return;
    CpuRelax();
  }
  lockable.lock();
}

// Whether a waiter polls before it sleeps: only while its signals have recently come that
// quickly. The first signal after a quiet spell pays a wake-up; one that then follows within the
// poll window turns polling on again, and a wait that the window did not end turns it off, so a
// quiet waiter burns no processor time for signals that do not come. Any thread.
class PollPolicy {
 public:
  bool ShouldPoll() const noexcept { return quick_.load(std::memory_order_relaxed); }
  // After a wait that began at `began`: whether it ended by a signal within the poll window.
  void Record(std::chrono::steady_clock::time_point began, bool signalled) noexcept {
    quick_.store(signalled && std::chrono::steady_clock::now() - began <= kPollBeforeSleep,
                 std::memory_order_relaxed);
  }

 private:
  std::atomic<bool> quick_{false};
};

}  // namespace yxplatform
