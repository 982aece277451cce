#include "platform/manual_reset_event.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>

#include "platform/fault_injection.h"
#include "platform/poll.h"
#include "platform/schedule_perturbation.h"

namespace yxplatform {

struct ManualResetEvent::Impl {
  HANDLE handle = nullptr;
  // What the kernel object holds, for a waiter's poll: looking at the object itself is a call
  // into the kernel. The kernel object decides every sleeping wait.
  std::atomic<bool> set{false};
  // Makes each Set and Reset change the flag and the kernel object together. Without it a poller
  // could see the flag of a Set, return and Reset before that Set's SetEvent ran, which then left
  // the kernel object set with no Set behind it: a later wait would wake for nothing.
  SRWLOCK change = SRWLOCK_INIT;
  ~Impl() {
    if (handle != nullptr) CloseHandle(handle);
  }
};

namespace {

// CreateEventW reports failure as null; the invalid-handle value is no event either.
bool IsOpen(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

bool IsSetNow(HANDLE handle) { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }

}  // namespace

ManualResetEvent::ManualResetEvent() = default;

ManualResetEvent::~ManualResetEvent() = default;

std::unique_ptr<ManualResetEvent> ManualResetEvent::Create(bool initiallySet) {
  if (EventCreationFails()) return nullptr;
  try {
    std::unique_ptr<ManualResetEvent> event(new ManualResetEvent());
    event->impl_ = std::make_shared<Impl>();
    event->impl_->set.store(initiallySet);
    event->impl_->handle = CreateEventW(nullptr, TRUE, initiallySet ? TRUE : FALSE, nullptr);
    if (!IsOpen(event->impl_->handle)) {
      event->impl_->handle = nullptr;
      return nullptr;
    }
    return event;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool ManualResetEvent::Set() {
  PerturbSchedule(SchedulePoint::kEventSet);
  // A waiter that returns may destroy the event at once; this reference keeps the handle open
  // until SetEvent has returned.
  const std::shared_ptr<Impl> impl = impl_;
  AcquireSRWLockExclusive(&impl->change);
  impl->set.store(true, std::memory_order_release);
  const bool set = SetEvent(impl->handle) != FALSE;
  ReleaseSRWLockExclusive(&impl->change);
  return set;
}

bool ManualResetEvent::Reset() {
  AcquireSRWLockExclusive(&impl_->change);
  const bool reset = ResetEvent(impl_->handle) != FALSE;
  impl_->set.store(false, std::memory_order_release);
  ReleaseSRWLockExclusive(&impl_->change);
  return reset;
}

bool ManualResetEvent::IsSet() const { return IsSetNow(impl_->handle); }

WaitResult ManualResetEvent::Wait(uint32_t timeoutMs, std::chrono::nanoseconds pollFirst) {
  PerturbSchedule(SchedulePoint::kEventWait);
  const HANDLE handle = impl_->handle;
  if (timeoutMs != 0 && pollFirst > std::chrono::nanoseconds::zero()) {
    if (timeoutMs != kInfinite) pollFirst = std::min<std::chrono::nanoseconds>(
        pollFirst, std::chrono::milliseconds(timeoutMs));
    Impl* impl = impl_.get();
    if (PollUntil(std::chrono::steady_clock::now() + pollFirst,
                  [impl] { return impl->set.load(std::memory_order_acquire); })) {
      return WaitResult::kSignaled;
    }
  }
  // WaitForSingleObject's own timeout runs on the tick count, which clock changes do not move.
  const DWORD result = WaitForSingleObject(handle, timeoutMs == kInfinite ? INFINITE : timeoutMs);
  switch (result) {
    case WAIT_OBJECT_0:
      return WaitResult::kSignaled;
    case WAIT_TIMEOUT:
      return WaitResult::kTimeout;
    default:
      return WaitResult::kFailed;
  }
}

}  // namespace yxplatform
