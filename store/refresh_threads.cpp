#include "store/refresh_threads.h"

#include <utility>

RefreshThreads::~RefreshThreads() { CloseAndJoin(); }

bool RefreshThreads::StartBurstLocked(std::unique_ptr<yxplatform::Thread>* ended) {
  running_ = true;
  *ended = std::move(thread_);
  // Started under the mutex: CloseAndJoin either sees this thread or refuses the request.
  thread_ = starter_(&RefreshThreads::ThreadMain, this);
  return thread_ != nullptr;
}

bool RefreshThreads::Request(Run run, void* parameter) {
  if (run == nullptr) return false;
  std::unique_ptr<yxplatform::Thread> ended;  // the last burst's thread, joined without the mutex
  {
    yxplatform::MutexLock guard(mutex_);
    if (closed_) return false;
    run_ = run;
    parameter_ = parameter;
    waiting_ = true;
    // The running refresh goes on with this one when it ends.
    if (running_) return true;
    dueAt_ = Clock::time_point();
    if (StartBurstLocked(&ended)) return true;
  }
  ended.reset();
  // No thread: the document is loaded here rather than left for a refresh that may never come.
  RunWhileRequested(false);
  return true;
}

void RefreshThreads::RunPutOffIfDue(bool mayRunHere) {
  std::unique_ptr<yxplatform::Thread> ended;
  {
    yxplatform::MutexLock guard(mutex_);
    if (closed_ || running_ || !waiting_ || Clock::now() < dueAt_) return;
    if (StartBurstLocked(&ended)) return;
    if (!mayRunHere) {
      running_ = false;
      return;
    }
  }
  ended.reset();
  RunWhileRequested(false);
}

uint32_t RefreshThreads::ThreadMain(void* self) {
  static_cast<RefreshThreads*>(self)->RunWhileRequested(true);
  return 0;
}

void RefreshThreads::RunWhileRequested(bool ownThread) {
  for (;;) {
    Run run = nullptr;
    void* parameter = nullptr;
    {
      yxplatform::MutexLock guard(mutex_);
      // Closing drops what waits, and nothing marks a run once it began.
      if (!waiting_) {
        running_ = false;
        changed_.NotifyAll();
        return;
      }
      waiting_ = false;
      run = run_;
      parameter = parameter_;
    }
    const Clock::duration notYet = run(parameter);
    if (notYet <= Clock::duration::zero()) continue;
    {
      yxplatform::MutexLock guard(mutex_);
      // It has still to run, unless closing began meanwhile (a newer request may have marked it
      // already: the same run).
      waiting_ = !closed_;
      if (!ownThread) {
        // Nobody waits on a requester's thread: the run is put off until it can begin.
        dueAt_ = Clock::now() + notYet;
        running_ = false;
        changed_.NotifyAll();
        return;
      }
    }
    // The loop's next look sees whether closing began meanwhile.
    PauseUnlessClosed(notYet);
  }
}

void RefreshThreads::CloseAndJoin() {
  std::unique_ptr<yxplatform::Thread> thread;
  {
    yxplatform::MutexLock guard(mutex_);
    closed_ = true;
    waiting_ = false;
    changed_.NotifyAll();
    // Also covers refreshes run on a requesting thread, which have no thread to join.
    while (running_) changed_.Wait();
    thread = std::move(thread_);
  }
  // The burst has ended; its thread only has to return. A second caller finds none to join.
  if (thread) thread->Join();
}

bool RefreshThreads::PauseUnlessClosed(Clock::duration duration) {
  const auto deadline = Clock::now() + duration;
  yxplatform::MutexLock guard(mutex_);
  while (!closed_) {
    if (!changed_.WaitUntil(deadline)) break;
  }
  return !closed_;
}

bool RefreshThreads::Running() const {
  yxplatform::MutexLock guard(mutex_);
  return running_;
}

bool RefreshThreads::Waiting() const {
  yxplatform::MutexLock guard(mutex_);
  return waiting_;
}
