// Polling before sleeping: a waiter that expects its signal within microseconds checks for it a
// short while instead of sleeping at once, because a wake-up through the kernel costs as much as
// handling the signal. For the task worker's event and a resource lookup's answer, and for the
// module's locks.
//
// The functions keep no state and any thread may call them; a PollPolicy belongs to the one
// thread that waits by it.
#pragma once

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

// How long a waiter polls before it sleeps, at most.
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

// How long a waiter polls before it sleeps. Polling pays only while it is short: a waiter must not
// spend more processor time looking for a signal than the work behind the signal cost its sender
// (and a poll that the signal outlasts ends in the wake-up through the kernel all the same). So a
// wait polls about a budget: what the signals lately cost their sender, as the waiter is told
// (NoteSignalCost, an average; kDefaultPollBudget until told, never above kPollBeforeSleep), with
// a quarter more, so that signals that come one such cost apart are caught despite the jitter;
// and it polls at all only while the signals come that soon. The waiter tells, after each wait,
// how long after the wait began its signal was given (the gap, not the time it took to see it:
// a waiter that slept sees its signal late by its own wake-up):
//   - after a signal within the budget, the next wait polls;
//   - after two signals in a row that came later, or waits that timed out, the next waits sleep
//     at once, until a signal comes within the budget again. One late signal alone changes
//     nothing.
// Used by the one thread that waits.
class PollPolicy {
 public:
  static constexpr auto kDefaultPollBudget = std::chrono::microseconds(5);

  std::chrono::nanoseconds Window() const noexcept {
    return late_ < 2 ? budget_ + budget_ / 4 : std::chrono::nanoseconds::zero();
  }
  // After a wait: how long after it began its signal was given (`signalled`), or that it ended
  // without one.
  void Record(std::chrono::nanoseconds gap, bool signalled) noexcept {
    if (signalled && gap <= budget_) {
      late_ = 0;
    } else if (late_ < 2) {
      ++late_;
    }
  }
  // What one signal cost its sender, from the start of the work behind it until it was given. A
  // cost beyond kPollBeforeSleep (the sender was held up) is not counted.
  void NoteSignalCost(std::chrono::nanoseconds cost) noexcept {
    if (cost <= std::chrono::nanoseconds::zero() || cost > kPollBeforeSleep) return;
    budget_ += (cost - budget_) / 8;
  }
  std::chrono::nanoseconds Budget() const noexcept { return budget_; }

 private:
  std::chrono::nanoseconds budget_ = kDefaultPollBudget;
  int late_ = 2;  // signals in a row that came late, up to two
};

}  // namespace yxplatform
