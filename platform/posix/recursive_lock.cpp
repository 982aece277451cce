#include "platform/recursive_lock.h"

#include <mutex>

namespace yxplatform {

struct RecursiveLock::Impl {
  std::recursive_mutex mutex;
};

namespace {

// A lock that cannot be taken leaves no safe way on: the data it guards would be touched
// unguarded. noexcept turns that (practically unreachable) failure into termination instead of
// an exception crossing the interface.
void Acquire(std::recursive_mutex& mutex) noexcept { mutex.lock(); }

}  // namespace

RecursiveLock::RecursiveLock() : impl_(std::make_unique<Impl>()) {}

RecursiveLock::~RecursiveLock() = default;

void RecursiveLock::Lock() { Acquire(impl_->mutex); }

void RecursiveLock::Unlock() { impl_->mutex.unlock(); }

}  // namespace yxplatform
