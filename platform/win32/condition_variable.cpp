#include "platform/condition_variable.h"

#include <windows.h>

#include <new>

#include "platform/schedule_perturbation.h"

namespace yxplatform {

namespace {

static_assert(sizeof(CONDITION_VARIABLE) <= 64);

CONDITION_VARIABLE* Native(unsigned char* storage) {
  return std::launder(reinterpret_cast<CONDITION_VARIABLE*>(storage));
}

// The SRW lock inside the storage of the Mutex (platform/win32/mutex.cpp).
SRWLOCK* NativeLock(unsigned char* storage) {
  return std::launder(reinterpret_cast<SRWLOCK*>(storage));
}

// Milliseconds until `deadline`, rounded up so that a wait never ends before it; 0 once passed.
DWORD MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // INFINITE is 0xFFFFFFFF: longer waits are cut just below it and the caller loops.
  return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

}  // namespace

// A condition variable is one pointer, initialised to zero, and needs no destruction.
ConditionVariable::ConditionVariable(Mutex* mutex) : mutex_(mutex) {
  new (native_) CONDITION_VARIABLE(CONDITION_VARIABLE_INIT);
}

ConditionVariable::~ConditionVariable() = default;

// The holder record is cleared for the time the lock is left.
void ConditionVariable::Wait() {
  mutex_->AssertHeld();
  mutex_->NoteFree();
  SleepConditionVariableSRW(Native(native_), NativeLock(mutex_->native_), INFINITE, 0);
  mutex_->NoteHeld();
  PerturbSchedule(SchedulePoint::kWaited);
}

bool ConditionVariable::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  mutex_->AssertHeld();
  const DWORD ms = MillisecondsUntil(deadline);
  if (ms == 0) return false;
  mutex_->NoteFree();
  const BOOL woken = SleepConditionVariableSRW(Native(native_), NativeLock(mutex_->native_), ms, 0);
  mutex_->NoteHeld();
  PerturbSchedule(SchedulePoint::kWaited);
  if (woken) return true;
  // ERROR_TIMEOUT; the lock is held again either way.
  return std::chrono::steady_clock::now() < deadline;
}

void ConditionVariable::NotifyOne() {
  PerturbSchedule(SchedulePoint::kNotify);
  WakeConditionVariable(Native(native_));
}

void ConditionVariable::NotifyAll() {
  PerturbSchedule(SchedulePoint::kNotify);
  WakeAllConditionVariable(Native(native_));
}

}  // namespace yxplatform
