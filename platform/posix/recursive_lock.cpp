/*
 * Keeps a std::recursive_mutex behind impl_, so its holder can lock again without deadlock.
 */
#include "platform/recursive_lock.h"

#include <mutex>

#include "platform/poll.h"
#include "platform/schedule_perturbation.h"

namespace yxplatform {

struct RecursiveLock::Impl {
  std::recursive_mutex mutex;
};

RecursiveLock::RecursiveLock() : impl_(std::make_unique<Impl>()) {}

RecursiveLock::~RecursiveLock() = default;

void RecursiveLock::Lock() {
  PerturbSchedule(SchedulePoint::kLockAcquire);
  LockSpinningFirst(impl_->mutex);
}

// Undoes one Lock: after two nested Locks, the first Unlock leaves the mutex held.
void RecursiveLock::Unlock() {
  impl_->mutex.unlock();
  PerturbSchedule(SchedulePoint::kLockReleased);
}

}  // namespace yxplatform
