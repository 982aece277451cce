// A condition variable tied to one plain Mutex (platform/mutex.h) for its whole life: the
// operating system's own, so that waiting needs no threads library of the run-time.
//
// Owned by the object whose state it announces, beside the Mutex that guards that state and that
// it is made with (declared after it). Notify from any thread, with or without the mutex; wait
// only while holding the mutex (through a MutexLock further up), in a loop that reads the
// guarded state (`while (!ready_) changed_.Wait();`), since spurious wake-ups are possible.
#pragma once

#include <chrono>

#include "platform/export.h"
#include "platform/mutex.h"

namespace yxplatform {

class YX_PLATFORM_API ConditionVariable {
 public:
  explicit ConditionVariable(Mutex* mutex);
  ~ConditionVariable();
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  // Leaves the mutex while waiting and holds it again on return.
  void Wait();
  // As Wait; false when `deadline` has passed.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);

  void NotifyOne();
  void NotifyAll();

 private:
  Mutex* const mutex_;
  // Room for the backend's native condition variable, so that making one allocates nothing and
  // cannot fail.
  alignas(8) unsigned char native_[64];
};

}  // namespace yxplatform
