// A plain (non-re-entrant) mutex and its scope guard, both annotated for clang's thread-safety
// analysis, with waits on a ConditionVariable. For state that is guarded by one lock and waited
// for (the contact records, the token registry, the harness's own state); the re-entrant lock of
// the host's critical sections is RecursiveLock.
//
// Owned by the object whose members it guards; any thread. A wait is written as a loop in the
// caller (`while (!ready_) lock.Wait(cv_);`) so that the analysis sees the guarded reads.
#pragma once

#include <chrono>

#include "platform/condition_variable.h"
#include "platform/export.h"
#include "platform/thread_annotations.h"

namespace yxplatform {

class YX_PLATFORM_API YX_CAPABILITY("mutex") Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // A mutex that cannot be taken leaves no safe way on: noexcept turns that (practically
  // unreachable) failure into termination instead of an exception crossing an interface.
  void Lock() noexcept YX_ACQUIRE();
  void Unlock() noexcept YX_RELEASE();

  // For a caller that holds the mutex (through a MutexLock further up): leaves it while waiting
  // and holds it again on return; spurious wake-ups are possible.
  void Wait(ConditionVariable& cv) YX_REQUIRES(this);
  // As Wait; false when `deadline` has passed.
  bool WaitUntil(ConditionVariable& cv, std::chrono::steady_clock::time_point deadline)
      YX_REQUIRES(this);

 private:
  // Room for the backend's native mutex, so that making one allocates nothing and cannot fail.
  alignas(8) unsigned char native_[64];
};

class YX_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) YX_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() YX_RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // This guard holds the mutex, which the analysis cannot see inside the guard itself.
  void Wait(ConditionVariable& cv) YX_NO_THREAD_SAFETY_ANALYSIS { mutex_.Wait(cv); }
  bool WaitUntil(ConditionVariable& cv, std::chrono::steady_clock::time_point deadline)
      YX_NO_THREAD_SAFETY_ANALYSIS {
    return mutex_.WaitUntil(cv, deadline);
  }

 private:
  Mutex& mutex_;
};

}  // namespace yxplatform
