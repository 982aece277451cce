// A manual-reset event: once set it stays set, releasing every waiter, until Reset.
//
// Owned by its creator (usually through a std::unique_ptr or std::shared_ptr; a null pointer is
// "no event"). Set, Reset and Wait may be called from any thread at the same time; the object must
// outlive every call on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/export.h"

namespace yxplatform {

enum class WaitResult { kSignaled, kTimeout, kFailed };

class YX_PLATFORM_API ManualResetEvent {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  // Creates an event in the given state; null when it cannot be made.
  static std::unique_ptr<ManualResetEvent> Create(bool initiallySet = false);

  ~ManualResetEvent();
  ManualResetEvent(const ManualResetEvent&) = delete;
  ManualResetEvent& operator=(const ManualResetEvent&) = delete;

  bool Set();
  bool Reset();
  bool IsSet() const;
  // Waits until the event is set or `timeoutMs` milliseconds have passed (kInfinite: no limit).
  // Unless `timeoutMs` is 0, it first polls for `pollFirst` (at most the timeout), so that a set
  // that comes that soon releases it without a wake-up through the kernel; how long that pays is
  // the waiter's to judge (PollPolicy). An event that is already set returns kSignaled at once.
  WaitResult Wait(uint32_t timeoutMs = kInfinite,
                  std::chrono::nanoseconds pollFirst = std::chrono::nanoseconds::zero());

 private:
  ManualResetEvent();
  struct Impl;
  // Shared so that a Set that has released a waiter can still notify after the waiter destroyed
  // the event.
  std::shared_ptr<Impl> impl_;
};

}  // namespace yxplatform
