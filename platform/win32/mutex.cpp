#include "platform/mutex.h"

#include <windows.h>

#include <new>

#include "platform/schedule_perturbation.h"

namespace yxplatform {

namespace {

static_assert(sizeof(SRWLOCK) <= 64);

SRWLOCK* Native(unsigned char* storage) { return std::launder(reinterpret_cast<SRWLOCK*>(storage)); }

}  // namespace

// An SRW lock is one pointer, initialised to zero, and needs no destruction.
Mutex::Mutex() { new (native_) SRWLOCK(SRWLOCK_INIT); }

Mutex::~Mutex() = default;

void Mutex::Lock() noexcept YX_NO_THREAD_SAFETY_ANALYSIS {
  PerturbSchedule(SchedulePoint::kLockAcquire);
  AcquireSRWLockExclusive(Native(native_));
  NoteHeld();
}

void Mutex::Unlock() noexcept YX_NO_THREAD_SAFETY_ANALYSIS {
  NoteFree();
  ReleaseSRWLockExclusive(Native(native_));
  PerturbSchedule(SchedulePoint::kLockReleased);
}

}  // namespace yxplatform
