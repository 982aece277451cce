// A plain (non-re-entrant) mutex and its scope guard, both annotated for clang's thread-safety
// analysis. For state that is guarded by one lock and waited for through a ConditionVariable
// tied to the mutex (the contact records, the token registry, the task locks, the harness's own
// state); the re-entrant lock of the host's critical sections is RecursiveLock.
//
// Owned by the object whose members it guards; any thread. AssertHeld tells the analysis, in a
// function that its callers reach with the mutex held, that it is held; in debug builds it
// checks that the calling thread holds it, in release builds it costs nothing.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/export.h"
#include "platform/thread_annotations.h"

namespace yxplatform {

class ConditionVariable;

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

  // The calling thread holds the mutex. Debug builds end the process when it does not.
#ifdef NDEBUG
  void AssertHeld() const YX_ASSERT_CAPABILITY() {}
#else
  void AssertHeld() const YX_ASSERT_CAPABILITY();
#endif

 private:
  friend class ConditionVariable;

#ifdef NDEBUG
  void NoteHeld() noexcept {}
  void NoteFree() noexcept {}
#else
  void NoteHeld() noexcept;
  void NoteFree() noexcept;
#endif

  // Room for the backend's native mutex, so that making one allocates nothing and cannot fail.
  alignas(8) unsigned char native_[64];
  // The holder's system thread id, 0 while free; written in debug builds only. Present in every
  // build, so that the layout does not depend on how a user of the library was compiled.
  std::atomic<uint32_t> holder_{0};
};

class YX_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) YX_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() YX_RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace yxplatform
