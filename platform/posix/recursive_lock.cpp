#include "platform/recursive_lock.h"

#include <mutex>

#include "platform/poll.h"

namespace yxplatform {

struct RecursiveLock::Impl {
  std::recursive_mutex mutex;
};

namespace {

// Tries before sleeping, as the host's critical sections do with their spin count: the holder
// of a short section (a match, a wake-up) usually leaves it sooner than a sleeping thread can
// be woken again.
constexpr int kSpinTries = 100;

// A lock that cannot be taken leaves no safe way on: the data it guards would be touched
// unguarded. noexcept turns that (practically unreachable) failure into termination instead of
// an exception crossing the interface.
void Acquire(std::recursive_mutex& mutex) noexcept {
  for (int tries = 0; tries < kSpinTries; ++tries) {
    if (mutex.try_lock()) return;
    CpuRelax();
  }
  mutex.lock();
}

}  // namespace

RecursiveLock::RecursiveLock() : impl_(std::make_unique<Impl>()) {}

RecursiveLock::~RecursiveLock() = default;

void RecursiveLock::Lock() { Acquire(impl_->mutex); }

void RecursiveLock::Unlock() { impl_->mutex.unlock(); }

}  // namespace yxplatform
