#include "platform/mutex.h"

#include <windows.h>

#include <new>

namespace yxplatform {

namespace {

static_assert(sizeof(SRWLOCK) <= 64 && sizeof(CONDITION_VARIABLE) <= 64);

SRWLOCK* Native(unsigned char* storage) { return std::launder(reinterpret_cast<SRWLOCK*>(storage)); }

CONDITION_VARIABLE* NativeCv(unsigned char* storage) {
  return std::launder(reinterpret_cast<CONDITION_VARIABLE*>(storage));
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

// An SRW lock is one pointer, initialised to zero, and needs no destruction.
Mutex::Mutex() { new (native_) SRWLOCK(SRWLOCK_INIT); }

Mutex::~Mutex() = default;

void Mutex::Lock() noexcept YX_NO_THREAD_SAFETY_ANALYSIS { AcquireSRWLockExclusive(Native(native_)); }

void Mutex::Unlock() noexcept YX_NO_THREAD_SAFETY_ANALYSIS {
  ReleaseSRWLockExclusive(Native(native_));
}

void Mutex::Wait(ConditionVariable& cv) {
  SleepConditionVariableSRW(NativeCv(cv.native_), Native(native_), INFINITE, 0);
}

bool Mutex::WaitUntil(ConditionVariable& cv, std::chrono::steady_clock::time_point deadline) {
  const DWORD ms = MillisecondsUntil(deadline);
  if (ms == 0) return false;
  if (SleepConditionVariableSRW(NativeCv(cv.native_), Native(native_), ms, 0)) return true;
  // ERROR_TIMEOUT; the lock is held again either way.
  return std::chrono::steady_clock::now() < deadline;
}

}  // namespace yxplatform
