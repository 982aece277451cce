// The host's thread base (library YXCommon). After CreateBaseThread a thread calls the work step
// again and again, testing the running flag before each call and stopping once it is cleared;
// it then calls OnBaseThreadDestroy. DestroyBaseThread clears the flag and returns only after the
// thread has ended.
//
// The derived class owns the base, and must stop the thread (DestroyBaseThread) in its own
// destructor: the base's destructor runs after the derived part is gone, so it calls no virtual
// operation; it only clears the flag and waits for a thread still running.
//
// Threads: `running` may be cleared from any thread. CreateBaseThread and DestroyBaseThread may be
// called from any thread but the base's own; a lock serialises them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "host/host_api.h"
#include "platform/recursive_lock.h"
#include "platform/thread_annotations.h"

namespace yxplatform {
class Thread;
}

namespace YXCOMMON {

class YX_HOST_API CYXBaseThread {
 public:
  CYXBaseThread();
  CYXBaseThread(const CYXBaseThread&) = delete;
  CYXBaseThread& operator=(const CYXBaseThread&) = delete;

  // The work step, called over and over on the base's thread.
  virtual int32_t OnBaseThreadRun() = 0;
  // Called once on the base's thread after the last work step.
  virtual int32_t OnBaseThreadDestroy();
  virtual ~CYXBaseThread();

  // Sets the running flag and starts the thread; non-zero when it runs. 0 (nothing started) while
  // a thread runs with the flag set, or when no thread can be started (the flag is cleared
  // again). A thread whose flag was cleared but that was not yet waited for is waited for first.
  int32_t CreateBaseThread();
  // Clears the running flag and waits for the thread to end. Nothing when none was started.
  // Never from the thread itself.
  void DestroyBaseThread();

  // The running flag: set by CreateBaseThread, cleared by whoever stops the thread.
  std::atomic<int32_t> running{0};

 private:
  static uint32_t ThreadMain(void* self);
  // Waits for the thread, if any, and forgets it.
  void JoinThread() YX_REQUIRES(lock_);

  yxplatform::RecursiveLock lock_;
  std::unique_ptr<yxplatform::Thread> thread_ YX_GUARDED_BY(lock_);
};

}  // namespace YXCOMMON
