#include "platform/thread.h"

#include <windows.h>
#include <process.h>

#include <atomic>
#include <new>

#include "platform/fault_injection.h"
#include "platform/schedule_perturbation.h"
#include "platform/thread_census.h"

namespace yxplatform {

namespace {

// Shared with the running procedure, so that marking the end stays valid even when the Thread
// object was destroyed by its own procedure.
struct RunState {
  ThreadProc proc;
  void* parameter;
  ThreadRole role;
  std::atomic<bool> finished{false};
  std::atomic<int> owners{2};  // the Thread object and the running procedure
};

// A Thread whose start failed before its state was made holds none.
void Release(RunState* state) {
  if (state == nullptr) return;
  if (state->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete state;
}

unsigned __stdcall Run(void* argument) {
  auto* state = static_cast<RunState*>(argument);
  CensusEnterThread(state->role);
  PerturbSchedule(SchedulePoint::kThreadBegins);
  state->proc(state->parameter);
  CensusThreadEnded(state->role);
  state->finished.store(true, std::memory_order_release);
  Release(state);
  return 0;
}

}  // namespace

struct Thread::Impl {
  RunState* state = nullptr;
  HANDLE handle = nullptr;  // closed by Join or the destructor
  DWORD id = 0;
  SRWLOCK joinLock = SRWLOCK_INIT;  // serialises Join callers; guards `handle`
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
    auto* state = new RunState{proc, parameter, role};
    unsigned id = 0;
    // The C run-time's own start, so that the run-time's per-thread data is set up and freed.
    const uintptr_t handle = _beginthreadex(nullptr, 0, &Run, state, 0, &id);
    if (handle == 0) {
      delete state;
      CensusThreadNotStarted(role);
      return nullptr;
    }
    thread->impl_->state = state;
    thread->impl_->handle = reinterpret_cast<HANDLE>(handle);
    thread->impl_->id = id;
    PerturbSchedule(SchedulePoint::kThreadStarted);
    return thread;
  } catch (const std::bad_alloc&) {
    CensusThreadNotStarted(role);
    return nullptr;
  }
}

Thread::~Thread() {
  if (!impl_) return;
  // Destroyed by its own procedure, the thread cannot wait for itself: it ends on its own, and
  // the handle is closed now.
  if (GetCurrentThreadId() != impl_->id) Join();
  AcquireSRWLockExclusive(&impl_->joinLock);
  if (impl_->handle != nullptr) CloseHandle(impl_->handle);
  impl_->handle = nullptr;
  ReleaseSRWLockExclusive(&impl_->joinLock);
  Release(impl_->state);
}

void Thread::Join() {
  if (GetCurrentThreadId() == impl_->id) return;
  AcquireSRWLockExclusive(&impl_->joinLock);
  if (impl_->handle != nullptr) {
    WaitForSingleObject(impl_->handle, INFINITE);
    CloseHandle(impl_->handle);
    impl_->handle = nullptr;
  }
  ReleaseSRWLockExclusive(&impl_->joinLock);
}

bool Thread::Finished() const { return impl_->state->finished.load(std::memory_order_acquire); }

}  // namespace yxplatform
