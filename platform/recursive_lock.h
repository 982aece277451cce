// A re-entrant lock (the host's critical section) and its scope guard.
//
// Owned by whoever declares it; any thread may take it, the same thread again and again. Take it
// only through RecursiveLockGuard, which leaves it on every way out.
#pragma once

#include <memory>

#include "platform/export.h"
#include "platform/thread_annotations.h"

namespace yxplatform {

class YX_PLATFORM_API YX_CAPABILITY("mutex") RecursiveLock {
 public:
  RecursiveLock();
  ~RecursiveLock();
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void Lock() YX_ACQUIRE();
  void Unlock() YX_RELEASE();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class YX_SCOPED_CAPABILITY RecursiveLockGuard {
 public:
  explicit RecursiveLockGuard(RecursiveLock& lock) YX_ACQUIRE(lock) : lock_(lock) { lock_.Lock(); }
  ~RecursiveLockGuard() YX_RELEASE() { lock_.Unlock(); }
  RecursiveLockGuard(const RecursiveLockGuard&) = delete;
  RecursiveLockGuard& operator=(const RecursiveLockGuard&) = delete;

 private:
  RecursiveLock& lock_;
};

}  // namespace yxplatform
