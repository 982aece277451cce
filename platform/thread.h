// A thread started with one pointer, as the host's worker threads are.
//
// Owned by its starter. Join waits for the end of the procedure; a Thread that is destroyed
// without Join detaches nothing: its destructor joins, so no thread outlives its owner.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/export.h"
#include "platform/thread_role.h"

namespace yxplatform {

using ThreadProc = uint32_t (*)(void* parameter);

class YX_PLATFORM_API Thread {
 public:
  // Starts `proc(parameter)` at once; null when no thread could be started. The thread counts
  // in the census (platform/thread_census.h) under `role` while its procedure runs.
  static std::unique_ptr<Thread> Start(ThreadProc proc, void* parameter);
  static std::unique_ptr<Thread> Start(ThreadRole role, ThreadProc proc, void* parameter);

  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Waits for the procedure to return. Safe to call more than once; never from the thread itself.
  void Join();
  // True once the procedure has returned (Join may still be needed to reclaim the thread).
  bool Finished() const;

 private:
  Thread();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace yxplatform
