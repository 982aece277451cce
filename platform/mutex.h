// A plain (non-re-entrant) mutex and its scope guard, both annotated for clang's thread-safety
// analysis, with waits on a condition variable. For state that is guarded by one lock and waited
// for (the contact records, the token registry, the harness's own state); the re-entrant lock of
// the host's critical sections is RecursiveLock.
//
// Owned by the object whose members it guards; any thread. A wait is written as a loop in the
// caller (`while (!ready_) lock.Wait(cv_);`) so that the analysis sees the guarded reads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread_annotations.h"

namespace yxplatform {

class YX_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() YX_ACQUIRE() { mutex_.lock(); }
  void Unlock() YX_RELEASE() { mutex_.unlock(); }

  // For a caller that holds the mutex (through a MutexLock further up): leaves it while waiting
  // and holds it again on return; spurious wake-ups are possible.
  void Wait(std::condition_variable& cv) YX_REQUIRES(this) {
    std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
    cv.wait(lock);
    lock.release();
  }
  // As Wait; false when `deadline` has passed.
  bool WaitUntil(std::condition_variable& cv, std::chrono::steady_clock::time_point deadline)
      YX_REQUIRES(this) {
    std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
    const bool notified = cv.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return notified;
  }

 private:
  std::mutex mutex_;
};

class YX_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) YX_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() YX_RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // This guard holds the mutex, which the analysis cannot see inside the guard itself.
  void Wait(std::condition_variable& cv) YX_NO_THREAD_SAFETY_ANALYSIS { mutex_.Wait(cv); }
  bool WaitUntil(std::condition_variable& cv, std::chrono::steady_clock::time_point deadline)
      YX_NO_THREAD_SAFETY_ANALYSIS {
    return mutex_.WaitUntil(cv, deadline);
  }

 private:
  Mutex& mutex_;
};

}  // namespace yxplatform
