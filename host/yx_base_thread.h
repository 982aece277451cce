// The host's thread base (library YXCommon). After CreateBaseThread a thread calls the work step
// again and again, testing the running flag before each call and stopping once it is cleared;
// it then calls OnBaseThreadDestroy. DestroyBaseThread clears the flag and returns only after the
// thread has ended.
//
// The derived class owns the base. `running` may be cleared from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "host/host_api.h"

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

  // Starts the thread; non-zero when it runs. A second call while it runs starts nothing.
  int32_t CreateBaseThread();
  // Clears the running flag and waits for the thread to end. Never from the thread itself.
  void DestroyBaseThread();

  // The running flag: set by CreateBaseThread, cleared by whoever stops the thread.
  std::atomic<int32_t> running{0};

 private:
  static uint32_t ThreadMain(void* self);
  std::unique_ptr<yxplatform::Thread> thread_;
};

}  // namespace YXCOMMON
