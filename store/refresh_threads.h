// The ACL refresh threads of the service: every one is tracked, so that shutdown can wait for
// all of them before the service they use is destroyed.
//
// Owned by the service (a member of CYXProp). Start is called from any thread (the channel's
// thread for each ACL document); CloseAndJoin from shutdown, first thing of its teardown. A
// lock of its own guards the list and the closed flag; no procedure runs under it and no
// thread is joined under it, so a refused Start returns at once even while CloseAndJoin waits.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/recursive_lock.h"
#include "platform/thread.h"
#include "platform/thread_annotations.h"

class RefreshThreads {
 public:
  RefreshThreads() = default;
  // Joins whatever is still running (CloseAndJoin).
  ~RefreshThreads();
  RefreshThreads(const RefreshThreads&) = delete;
  RefreshThreads& operator=(const RefreshThreads&) = delete;

  // Starts proc(parameter) on a new tracked thread and reaps the threads that have ended. False,
  // with nothing started, once CloseAndJoin began, for a null proc, or when no thread could be
  // started.
  bool Start(yxplatform::ThreadProc proc, void* parameter);
  // Refuses every later Start, then returns after every thread started so far has ended.
  // Concurrent callers each return only after all of them ended.
  void CloseAndJoin();

  // Threads started and not yet reaped (some may have ended), for tests and diagnostics.
  size_t Tracked();

 private:
  using Threads = std::vector<std::unique_ptr<yxplatform::Thread>>;

  yxplatform::RecursiveLock lock_;
  bool closed_ YX_GUARDED_BY(lock_) = false;
  Threads threads_ YX_GUARDED_BY(lock_);
  // Held for the whole of CloseAndJoin, so that a second caller waits for the first one's joins.
  yxplatform::RecursiveLock joinLock_;
};
