#include "platform/recursive_lock.h"

#include <windows.h>

#include "platform/schedule_perturbation.h"

namespace yxplatform {

struct RecursiveLock::Impl {
  CRITICAL_SECTION section;
};

namespace {

// The holder of a short section (a match, a wake-up) usually leaves it sooner than a sleeping
// thread can be woken again, so a waiter spins this many rounds first.
constexpr DWORD kSpinCount = 4000;

}  // namespace

RecursiveLock::RecursiveLock() : impl_(std::make_unique<Impl>()) {
  // Cannot fail since Windows Vista.
  InitializeCriticalSectionAndSpinCount(&impl_->section, kSpinCount);
}

RecursiveLock::~RecursiveLock() { DeleteCriticalSection(&impl_->section); }

void RecursiveLock::Lock() {
  PerturbSchedule(SchedulePoint::kLockAcquire);
  EnterCriticalSection(&impl_->section);
}

void RecursiveLock::Unlock() {
  LeaveCriticalSection(&impl_->section);
  PerturbSchedule(SchedulePoint::kLockReleased);
}

}  // namespace yxplatform
