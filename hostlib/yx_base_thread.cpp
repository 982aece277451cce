#include "host/yx_base_thread.h"

#include "platform/thread.h"

namespace YXCOMMON {

CYXBaseThread::CYXBaseThread() = default;

CYXBaseThread::~CYXBaseThread() {
  // The derived part is gone: no virtual call from here. A thread still running is the derived
  // class's fault; stopping and waiting for it is the least harm.
  running.store(0);
  yxplatform::RecursiveLockGuard guard(lock_);
  JoinThread();
}

int32_t CYXBaseThread::OnBaseThreadDestroy() { return 0; }

int32_t CYXBaseThread::CreateBaseThread() {
  yxplatform::RecursiveLockGuard guard(lock_);
  if (thread_ && running.load() != 0) return 0;
  JoinThread();
  running.store(1);
  thread_ =
      yxplatform::Thread::Start(yxplatform::ThreadRole::kWorker, &CYXBaseThread::ThreadMain, this);
  if (!thread_) {
    running.store(0);
    return 0;
  }
  return 1;
}

void CYXBaseThread::DestroyBaseThread() {
  running.store(0);
  yxplatform::RecursiveLockGuard guard(lock_);
  JoinThread();
}

void CYXBaseThread::JoinThread() {
  if (!thread_) return;
  thread_->Join();
  thread_.reset();
}

uint32_t CYXBaseThread::ThreadMain(void* self) {
  auto* base = static_cast<CYXBaseThread*>(self);
  while (base->running.load()) base->OnBaseThreadRun();
  base->OnBaseThreadDestroy();
  return 0;
}

}  // namespace YXCOMMON
