#include "platform/manual_reset_event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>

namespace yxplatform {

struct ManualResetEvent::Impl {
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool set = false;  // guarded by mutex
};

ManualResetEvent::ManualResetEvent() = default;

ManualResetEvent::~ManualResetEvent() = default;

std::unique_ptr<ManualResetEvent> ManualResetEvent::Create(bool initiallySet) {
  try {
    std::unique_ptr<ManualResetEvent> event(new ManualResetEvent());
    event->impl_ = std::make_unique<Impl>();
    event->impl_->set = initiallySet;
    return event;
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::system_error&) {
    return nullptr;
  }
}

bool ManualResetEvent::Set() {
  try {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->set = true;
    // Notified under the lock: a waiter that returns may destroy the event at once, so nothing
    // may touch it after the lock is left.
    impl_->changed.notify_all();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool ManualResetEvent::Reset() {
  try {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->set = false;
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool ManualResetEvent::IsSet() const {
  try {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->set;
  } catch (const std::system_error&) {
    return false;
  }
}

WaitResult ManualResetEvent::Wait(uint32_t timeoutMs) {
  try {
    std::unique_lock<std::mutex> guard(impl_->mutex);
    auto isSet = [this] { return impl_->set; };
    if (timeoutMs == kInfinite) {
      impl_->changed.wait(guard, isSet);
      return WaitResult::kSignaled;
    }
    // A steady deadline: spurious wake-ups and clock changes neither shorten nor stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return impl_->changed.wait_until(guard, deadline, isSet) ? WaitResult::kSignaled
                                                             : WaitResult::kTimeout;
  } catch (const std::system_error&) {
    return WaitResult::kFailed;
  }
}

}  // namespace yxplatform
