// The ACL refreshes of the service, coalesced: at most one runs and at most one waits. A request
// while a refresh runs marks one more to run after it, however many requests arrive meanwhile;
// as a refresh reads the saved document when it starts, the waiting one loads the newest. A
// burst of documents therefore costs one thread and two trees, not one of each per document.
// The ACL refresh has a second one for the knowledge-base answer the store puts off for want of a
// place: its run stores the newest put-off answer, or says how long until a place may be had.
//
// The refreshes of one burst run on one thread, started by the request that found none running
// and ending when no refresh waits any more. A refresh may find that it cannot begin yet (it has
// no place for the tree it would replace) and say how long until it can: on the burst's thread
// it is run again after that pause (shutdown cuts the pause short and drops it). When no thread
// can be started, the requesting thread runs the refreshes itself, so a saved document is never
// left for a refresh that may never come; a refresh that cannot begin is then put off rather
// than waited for, and the next Request or RunPutOffIfDue once it is due runs it (or starts a
// thread for it). No thread but a burst's own ever waits here.
//
// Owned by the ACL refresh (AclRefresh, two of them). Request and RunPutOffIfDue are called from
// any thread (the channel's thread for each ACL document); CloseAndJoin from shutdown, first thing
// of its teardown. A mutex of its own guards the state; no refresh runs under it and no thread is
// joined under it, so a refused Request returns at once even while CloseAndJoin waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/condition_variable.h"
#include "platform/mutex.h"
#include "platform/thread.h"
#include "platform/thread_annotations.h"

namespace yxprop {

class RefreshThreads {
 public:
  using Clock = std::chrono::steady_clock;
  // One refresh of `parameter`: zero when it ran; otherwise it did not begin, and can be run
  // again after the time it returns.
  using Run = Clock::duration (*)(void* parameter);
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

  // Asks for one run of run(parameter) after any that runs now (the latest run and parameter
  // are the ones run). True when a run is started or marked; when no thread can be started the
  // runs take place on the calling thread before it returns, or are put off. False, with
  // nothing run, for a null run and once CloseAndJoin began.
  bool Request(Run run, void* parameter);
  // When a refresh was put off and its time has come: starts a thread for it, or when none can
  // be started and `mayRunHere`, runs it on this thread. Never waits.
  void RunPutOffIfDue(bool mayRunHere);
  // Refuses every later Request and drops a waiting or put-off run, then returns once the
  // running one has ended. Concurrent callers each return only after it ended.
  void CloseAndJoin();

  // Whether a burst of refreshes is under way, and whether a run waits (or was put off): a run
  // that waits will begin later unless CloseAndJoin drops it. The ACL refresh asks the latter;
  // tests ask both.
  bool Running() const;
  bool Waiting() const;

 private:
  static uint32_t ThreadMain(void* self);
  // Marks a burst running and starts its thread; false when none can be started (the caller
  // then runs the burst). The last burst's thread leaves through `ended`, to be joined without
  // the mutex.
  bool StartBurstLocked(std::unique_ptr<yxplatform::Thread>* ended) YX_REQUIRES(mutex_);
  // Runs the requested refreshes one after another until none waits or closing began. On the
  // burst's own thread a refresh that cannot begin yet is paused for; on a requester's it is put
  // off.
  void RunWhileRequested(bool ownThread);
  // Waits `duration`, or less when CloseAndJoin begins. False once closing.
  bool PauseUnlessClosed(Clock::duration duration);

  const Starter starter_;
  mutable yxplatform::Mutex mutex_;
  bool closed_ YX_GUARDED_BY(mutex_) = false;
  bool running_ YX_GUARDED_BY(mutex_) = false;
  bool waiting_ YX_GUARDED_BY(mutex_) = false;
  // For a run put off on a requester's thread: when it can begin.
  Clock::time_point dueAt_ YX_GUARDED_BY(mutex_);
  Run run_ YX_GUARDED_BY(mutex_) = nullptr;
  void* parameter_ YX_GUARDED_BY(mutex_) = nullptr;
  // The thread of the current or last burst; joined by the next burst's start or CloseAndJoin.
  std::unique_ptr<yxplatform::Thread> thread_ YX_GUARDED_BY(mutex_);
  // Signalled when running_ turns false and when closing begins.
  yxplatform::ConditionVariable changed_{&mutex_};
};

}  // namespace yxprop
