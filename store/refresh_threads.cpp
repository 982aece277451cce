#include "store/refresh_threads.h"

#include <utility>

RefreshThreads::~RefreshThreads() { CloseAndJoin(); }

bool RefreshThreads::Request(yxplatform::ThreadProc proc, void* parameter) {
  if (proc == nullptr) return false;
  std::unique_ptr<yxplatform::Thread> ended;  // the last burst's thread, joined without the mutex
  {
    yxplatform::MutexLock guard(mutex_);
    if (closed_) return false;
    proc_ = proc;
    parameter_ = parameter;
    if (running_) {
      // The running refresh goes on with this one when it ends.
      waiting_ = true;
      return true;
    }
    running_ = true;
    waiting_ = true;
    ended = std::move(thread_);
    // Started under the mutex: CloseAndJoin either sees this thread or refuses the request.
    thread_ = starter_(&RefreshThreads::ThreadMain, this);
    if (thread_) return true;
  }
  ended.reset();
  // No thread: the document is loaded here rather than left for a refresh that may never come.
  RunWhileRequested();
  return true;
}

uint32_t RefreshThreads::ThreadMain(void* self) {
  static_cast<RefreshThreads*>(self)->RunWhileRequested();
  return 0;
}

void RefreshThreads::RunWhileRequested() {
  for (;;) {
    yxplatform::ThreadProc proc = nullptr;
    void* parameter = nullptr;
    {
      yxplatform::MutexLock guard(mutex_);
      if (closed_ || !waiting_) {
        running_ = false;
        changed_.NotifyAll();
        return;
      }
      waiting_ = false;
      proc = proc_;
      parameter = parameter_;
    }
    proc(parameter);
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

bool RefreshThreads::PauseUnlessClosed(std::chrono::steady_clock::duration duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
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
