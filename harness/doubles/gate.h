// A gate a test holds other threads at. The thread under test calls Pass: it is counted in and,
// while the gate is held, waits there until the test releases it. The test holds and releases
// the gate and waits until a number of threads have entered. Unheld, Pass only counts in, which
// makes the gate a one-shot signal as well. Every wait is bounded, so that a broken test fails
// rather than hangs.
//
// Owned by the test; outlives every thread that passes it. Any thread; one mutex guards the
// count and the hold, and nothing else runs under it.
#pragma once

#include <chrono>
#include <cstddef>

#include "platform/condition_variable.h"
#include "platform/mutex.h"

namespace yxdoubles {

class Gate {
 public:
  // Long enough for a loaded machine or a sanitizer; short enough that a hang is reported.
  static constexpr std::chrono::milliseconds kBound{10'000};

  explicit Gate(bool held = false) : held_(held) {}
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void Hold() {
    yxplatform::MutexLock lock(mutex_);
    held_ = true;
  }
  void Release() {
    {
      yxplatform::MutexLock lock(mutex_);
      held_ = false;
    }
    changed_.NotifyAll();
  }

  // For the held side: counts the calling thread in, then waits while the gate is held. False
  // when `bound` passed with the gate still held (the thread goes on regardless).
  bool Pass(std::chrono::milliseconds bound = kBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    yxplatform::MutexLock lock(mutex_);
    ++entered_;
    changed_.NotifyAll();
    while (held_) {
      if (!changed_.WaitUntil(deadline)) return !held_;
    }
    return true;
  }

  // True once `count` threads have entered in all; false when `bound` passed first.
  bool WaitEntered(size_t count = 1, std::chrono::milliseconds bound = kBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    yxplatform::MutexLock lock(mutex_);
    while (entered_ < count) {
      if (!changed_.WaitUntil(deadline)) return entered_ >= count;
    }
    return true;
  }
  size_t Entered() {
    yxplatform::MutexLock lock(mutex_);
    return entered_;
  }

 private:
  yxplatform::Mutex mutex_;
  yxplatform::ConditionVariable changed_{&mutex_};
  bool held_ YX_GUARDED_BY(mutex_);
  size_t entered_ YX_GUARDED_BY(mutex_) = 0;
};

}  // namespace yxdoubles
