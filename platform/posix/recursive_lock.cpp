#include "platform/recursive_lock.h"

#include <mutex>

#include "platform/poll.h"

namespace yxplatform {

struct RecursiveLock::Impl {
  std::recursive_mutex mutex;
};

RecursiveLock::RecursiveLock() : impl_(std::make_unique<Impl>()) {}

RecursiveLock::~RecursiveLock() = default;

void RecursiveLock::Lock() { LockSpinningFirst(impl_->mutex); }

void RecursiveLock::Unlock() { impl_->mutex.unlock(); }

}  // namespace yxplatform
