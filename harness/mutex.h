// A plain (non-re-entrant) mutex with a scope guard that can wait on a condition variable, both
// annotated for clang's thread-safety analysis. The harness's own state is guarded by these.
//
// Owned by the object whose members it guards; any thread. Waiting is written as a loop in the
// caller (`while (!ready_) lock.Wait(cv_);`) so that the analysis sees the guarded reads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread_annotations.h"

namespace yxharness {

class YX_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() YX_ACQUIRE() { mutex_.lock(); }
  void Unlock() YX_RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

class YX_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) YX_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() YX_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Releases the mutex while waiting; it is held again on return (spurious wake-ups possible).
  void Wait(std::condition_variable& cv) { cv.wait(lock_); }
  // False when `deadline` has passed.
  bool WaitUntil(std::condition_variable& cv, std::chrono::steady_clock::time_point deadline) {
    return cv.wait_until(lock_, deadline) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace yxharness
