#include "platform/thread.h"

#include <atomic>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/fault_injection.h"
#include "platform/schedule_perturbation.h"
#include "platform/thread_census.h"

namespace yxplatform {

namespace {

// Shared with the running procedure, so that marking the end stays valid even when the Thread
// object was destroyed by its own procedure.
struct RunState {
  std::atomic<bool> finished{false};
};

}  // namespace

struct Thread::Impl {
  std::shared_ptr<RunState> state;
  std::mutex joinMutex;  // serialises Join callers; guards `thread`
  std::thread thread;
};

Thread::Thread() = default;

std::unique_ptr<Thread> Thread::Start(ThreadProc proc, void* parameter) {
  return Start(ThreadRole::kOther, proc, parameter);
}

std::unique_ptr<Thread> Thread::Start(ThreadRole role, ThreadProc proc, void* parameter) {
  if (proc == nullptr || ThreadStartFails(role)) return nullptr;
  CensusThreadStarting(role);
  try {
    std::unique_ptr<Thread> thread(new Thread());
    thread->impl_ = std::make_unique<Impl>();
    auto state = std::make_shared<RunState>();
    thread->impl_->state = state;
    thread->impl_->thread = std::thread([proc, parameter, state, role] {
      CensusEnterThread(role);
      PerturbSchedule(SchedulePoint::kThreadBegins);
      proc(parameter);
      CensusThreadEnded(role);
      state->finished.store(true, std::memory_order_release);
    });
    PerturbSchedule(SchedulePoint::kThreadStarted);
    return thread;
  } catch (const std::system_error&) {
    CensusThreadNotStarted(role);
    return nullptr;
  } catch (const std::bad_alloc&) {
    CensusThreadNotStarted(role);
    return nullptr;
  }
}

Thread::~Thread() {
  if (!impl_) return;
  std::lock_guard<std::mutex> guard(impl_->joinMutex);
  if (impl_->thread.joinable() && impl_->thread.get_id() == std::this_thread::get_id()) {
    // Destroyed by its own procedure: it cannot wait for itself; it ends on its own.
    impl_->thread.detach();
    return;
  }
  if (impl_->thread.joinable()) impl_->thread.join();
}

void Thread::Join() {
  try {
    std::lock_guard<std::mutex> guard(impl_->joinMutex);
    if (!impl_->thread.joinable() || impl_->thread.get_id() == std::this_thread::get_id()) return;
    impl_->thread.join();
  } catch (const std::system_error&) {
    // The thread cannot be waited for (it is gone or it is the caller); nothing is left to do.
  }
}

bool Thread::Finished() const { return impl_->state->finished.load(std::memory_order_acquire); }

}  // namespace yxplatform
