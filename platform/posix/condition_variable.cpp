#include "platform/condition_variable.h"

#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/posix/native_mutex.h"
#include "platform/schedule_perturbation.h"

namespace yxplatform {

namespace {

static_assert(sizeof(std::condition_variable) <= 64 && alignof(std::condition_variable) <= 8);

std::condition_variable& Native(unsigned char* storage) {
  return *std::launder(reinterpret_cast<std::condition_variable*>(storage));
}

}  // namespace

ConditionVariable::ConditionVariable(Mutex* mutex) : mutex_(mutex) {
  new (native_) std::condition_variable();
}

ConditionVariable::~ConditionVariable() { Native(native_).~condition_variable(); }

// The caller's hold on the mutex is lent to a unique_lock for the wait and taken back after it;
// the holder record is cleared for the time the mutex is left.
void ConditionVariable::Wait() {
  mutex_->AssertHeld();
  mutex_->NoteFree();
  std::unique_lock<std::mutex> lock(NativeMutex(mutex_->native_), std::adopt_lock);
  Native(native_).wait(lock);
  lock.release();
  mutex_->NoteHeld();
  PerturbSchedule(SchedulePoint::kWaited);
}

bool ConditionVariable::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  mutex_->AssertHeld();
  mutex_->NoteFree();
  std::unique_lock<std::mutex> lock(NativeMutex(mutex_->native_), std::adopt_lock);
  const bool notified = Native(native_).wait_until(lock, deadline) == std::cv_status::no_timeout;
  lock.release();
  mutex_->NoteHeld();
  PerturbSchedule(SchedulePoint::kWaited);
  return notified;
}

void ConditionVariable::NotifyOne() {
  PerturbSchedule(SchedulePoint::kNotify);
  Native(native_).notify_one();
}

void ConditionVariable::NotifyAll() {
  PerturbSchedule(SchedulePoint::kNotify);
  Native(native_).notify_all();
}

}  // namespace yxplatform
