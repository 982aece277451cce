#include "platform/manual_reset_event.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>

#include "platform/fault_injection.h"
#include "platform/poll.h"
#include "platform/schedule_perturbation.h"

namespace yxplatform {

struct ManualResetEvent::Impl {
  mutable std::mutex mutex;
  std::condition_variable changed;
  // Written under mutex; read without it by a waiter's spin, where a stale false merely ends in
  // the sleeping wait, and by Set, which leaves an event alone that was already set.
  std::atomic<bool> set{false};
};

ManualResetEvent::ManualResetEvent() = default;

ManualResetEvent::~ManualResetEvent() = default;

std::unique_ptr<ManualResetEvent> ManualResetEvent::Create(bool initiallySet) {
  if (EventCreationFails()) return nullptr;
  try {
    std::unique_ptr<ManualResetEvent> event(new ManualResetEvent());
    event->impl_ = std::make_shared<Impl>();
    event->impl_->set = initiallySet;
    return event;
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::system_error&) {
    return nullptr;
  }
}

bool ManualResetEvent::Set() {
  PerturbSchedule(SchedulePoint::kEventSet);
  // Already set: every waiter has been released by the Set that set it, and a Reset racing with
  // this call may as well have come after it. Neither the mutex nor the state's reference count
  // is touched, which matters when answers come back to back.
  if (impl_->set.load(std::memory_order_acquire)) return true;
  try {
    // A waiter that returns may destroy the event at once; this reference keeps the state alive
    // until the notification below is done.
    const std::shared_ptr<Impl> impl = impl_;
    {
      std::lock_guard<std::mutex> guard(impl->mutex);
      // Already set: every waiter has been released by the Set that set it.
      if (impl->set) return true;
      impl->set = true;
    }
    // Notified after the lock is left, so that a woken waiter does not at once block on it.
    impl->changed.notify_all();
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
    return impl_->set.load();
  } catch (const std::system_error&) {
    return false;
  }
}

WaitResult ManualResetEvent::Wait(uint32_t timeoutMs, std::chrono::nanoseconds pollFirst) {
  PerturbSchedule(SchedulePoint::kEventWait);
  try {
    const auto isSetNow = [this] { return impl_->set.load(std::memory_order_acquire); };
    if (timeoutMs != 0 && pollFirst > std::chrono::nanoseconds::zero()) {
      if (timeoutMs != kInfinite) pollFirst = std::min<std::chrono::nanoseconds>(
          pollFirst, std::chrono::milliseconds(timeoutMs));
      if (PollUntil(std::chrono::steady_clock::now() + pollFirst, isSetNow)) {
        return WaitResult::kSignaled;
      }
    }
    std::unique_lock<std::mutex> guard(impl_->mutex);
    auto isSet = [this] { return impl_->set.load(); };
    if (timeoutMs == kInfinite) {
      impl_->changed.wait(guard, isSet);
      return WaitResult::kSignaled;
    }
    // A steady deadline: spurious wake-ups and clock changes neither shorten nor stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const bool signalled = impl_->changed.wait_until(guard, deadline, isSet);
    return signalled ? WaitResult::kSignaled : WaitResult::kTimeout;
  } catch (const std::system_error&) {
    return WaitResult::kFailed;
  }
}

}  // namespace yxplatform
