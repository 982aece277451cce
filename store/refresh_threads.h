// The ACL refreshes of the service, coalesced: at most one runs and at most one waits. A request
// while a refresh runs marks one more to run after it, however many requests arrive meanwhile;
// as a refresh reads the saved document when it starts, the waiting one loads the newest. A
// burst of documents therefore costs one thread and two trees, not one of each per document.
//
// The refreshes of one burst run on one thread, started by the request that found none running
// and ending when no refresh waits any more. When no thread can be started, the requesting
// thread runs the refreshes itself, so a saved document is never left unloaded.
//
// Owned by the service (a member of CYXProp). Request is called from any thread (the channel's
// thread for each ACL document); CloseAndJoin from shutdown, first thing of its teardown;
// PauseUnlessClosed from inside a refresh. A mutex of its own guards the state; no refresh runs
// under it and no thread is joined under it, so a refused Request returns at once even while
// CloseAndJoin waits.
#pragma once

#include <chrono>
#include "platform/condition_variable.h"
#include <cstddef>
#include <memory>

#include "platform/mutex.h"
#include "platform/thread.h"
#include "platform/thread_annotations.h"

class RefreshThreads {
 public:
  // How a thread is started; tests give one that fails.
  using Starter = std::unique_ptr<yxplatform::Thread> (*)(yxplatform::ThreadProc, void*);
  // Starts a thread in the refresh role (the platform's census counts it as one).
  static std::unique_ptr<yxplatform::Thread> StartRefreshThread(yxplatform::ThreadProc proc,
                                                                void* parameter) {
    return yxplatform::Thread::Start(yxplatform::ThreadRole::kRefresh, proc, parameter);
  }

  explicit RefreshThreads(Starter starter = &StartRefreshThread) : starter_(starter) {}
  // Waits for whatever is still running (CloseAndJoin).
  ~RefreshThreads();
  RefreshThreads(const RefreshThreads&) = delete;
  RefreshThreads& operator=(const RefreshThreads&) = delete;

  // Asks for one run of proc(parameter) after any that runs now (the latest proc and parameter
  // are the ones run). True when a run is started or marked; when no thread can be started the
  // runs take place on the calling thread before it returns. False, with nothing run, for a null
  // proc and once CloseAndJoin began.
  bool Request(yxplatform::ThreadProc proc, void* parameter);
  // Refuses every later Request and drops a waiting run, then returns once the running one has
  // ended. Concurrent callers each return only after it ended.
  void CloseAndJoin();
  // For a refresh: waits `duration`, or less when CloseAndJoin begins. False once closing.
  bool PauseUnlessClosed(std::chrono::steady_clock::duration duration);

  // For tests and diagnostics: whether a burst of refreshes is under way, and whether a run
  // waits.
  bool Running() const;
  bool Waiting() const;

 private:
  static uint32_t ThreadMain(void* self);
  // Runs the requested refreshes one after another until none waits or closing began.
  void RunWhileRequested();

  const Starter starter_;
  mutable yxplatform::Mutex mutex_;
  bool closed_ YX_GUARDED_BY(mutex_) = false;
  bool running_ YX_GUARDED_BY(mutex_) = false;
  bool waiting_ YX_GUARDED_BY(mutex_) = false;
  yxplatform::ThreadProc proc_ YX_GUARDED_BY(mutex_) = nullptr;
  void* parameter_ YX_GUARDED_BY(mutex_) = nullptr;
  // The thread of the current or last burst; joined by the next burst's Request or CloseAndJoin.
  std::unique_ptr<yxplatform::Thread> thread_ YX_GUARDED_BY(mutex_);
  // Signalled when running_ turns false and when closing begins.
  yxplatform::ConditionVariable changed_{&mutex_};
};
