// A condition variable for the plain Mutex (platform/mutex.h): the operating system's own, so
// that waiting needs no threads library of the run-time.
//
// Owned by the object whose state it announces, beside the Mutex that guards that state. Notify
// from any thread, with or without the mutex; wait only through Mutex::Wait / WaitUntil (or
// MutexLock's), holding the mutex.
#pragma once

#include "platform/export.h"

namespace yxplatform {

class YX_PLATFORM_API ConditionVariable {
 public:
  ConditionVariable();
  ~ConditionVariable();
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void NotifyOne();
  void NotifyAll();

 private:
  friend class Mutex;
  // Room for the backend's native condition variable, so that making one allocates nothing and
  // cannot fail.
  alignas(8) unsigned char native_[64];
};

}  // namespace yxplatform
