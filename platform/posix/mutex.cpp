#include "platform/mutex.h"

#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/posix/native_condition_variable.h"

namespace yxplatform {

namespace {

static_assert(sizeof(std::mutex) <= 64 && alignof(std::mutex) <= 8);

std::mutex& Native(unsigned char* storage) {
  return *std::launder(reinterpret_cast<std::mutex*>(storage));
}

}  // namespace

Mutex::Mutex() { new (native_) std::mutex(); }

Mutex::~Mutex() { Native(native_).~mutex(); }

void Mutex::Lock() noexcept YX_NO_THREAD_SAFETY_ANALYSIS { Native(native_).lock(); }

void Mutex::Unlock() noexcept YX_NO_THREAD_SAFETY_ANALYSIS { Native(native_).unlock(); }

void Mutex::Wait(ConditionVariable& cv) {
  std::unique_lock<std::mutex> lock(Native(native_), std::adopt_lock);
  NativeConditionVariable(cv.native_).wait(lock);
  lock.release();
}

bool Mutex::WaitUntil(ConditionVariable& cv, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(Native(native_), std::adopt_lock);
  const bool notified =
      NativeConditionVariable(cv.native_).wait_until(lock, deadline) == std::cv_status::no_timeout;
  lock.release();
  return notified;
}

}  // namespace yxplatform
