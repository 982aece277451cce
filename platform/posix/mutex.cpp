/*
 * Builds a std::mutex inside the Mutex's own storage and keeps the holder record set only while
 * that mutex is locked.
 */
#include "platform/mutex.h"

#include <mutex>
#include <new>

#include "platform/poll.h"
#include "platform/posix/native_mutex.h"
#include "platform/schedule_perturbation.h"

namespace yxplatform {

Mutex::Mutex() { new (native_) std::mutex(); }

Mutex::~Mutex() { NativeMutex(native_).~mutex(); }

void Mutex::Lock() noexcept YX_NO_THREAD_SAFETY_ANALYSIS {
  PerturbSchedule(SchedulePoint::kLockAcquire);
  LockSpinningFirst(NativeMutex(native_));
  NoteHeld();
}

void Mutex::Unlock() noexcept YX_NO_THREAD_SAFETY_ANALYSIS {
  // Cleared while still holding the mutex; after unlock() this could erase the next holder's
  // record.
  NoteFree();
  NativeMutex(native_).unlock();
  PerturbSchedule(SchedulePoint::kLockReleased);
}

}  // namespace yxplatform
