#include "store/refresh_threads.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

RefreshThreads::~RefreshThreads() { CloseAndJoin(); }

bool RefreshThreads::Start(yxplatform::ThreadProc proc, void* parameter) {
  if (proc == nullptr) return false;
  Threads ended;  // joined and freed after the lock is released
  {
    yxplatform::RecursiveLockGuard guard(lock_);
    if (closed_) return false;
    try {
      auto firstRunning = std::stable_partition(
          threads_.begin(), threads_.end(), [](const auto& thread) { return thread->Finished(); });
      ended.reserve(static_cast<size_t>(firstRunning - threads_.begin()));
      std::move(threads_.begin(), firstRunning, std::back_inserter(ended));
      threads_.erase(threads_.begin(), firstRunning);
      // Room first, so that a started thread is always tracked.
      threads_.reserve(threads_.size() + 1);
    } catch (const std::bad_alloc&) {
      return false;
    }
    // Started under the lock: CloseAndJoin either sees this thread or refuses it.
    std::unique_ptr<yxplatform::Thread> thread =
        yxplatform::Thread::Start(yxplatform::ThreadRole::kRefresh, proc, parameter);
    if (!thread) return false;
    threads_.push_back(std::move(thread));
  }
  return true;
}

void RefreshThreads::CloseAndJoin() {
  yxplatform::RecursiveLockGuard joining(joinLock_);
  Threads running;
  {
    yxplatform::RecursiveLockGuard guard(lock_);
    closed_ = true;
    running.swap(threads_);
  }
  for (const auto& thread : running) thread->Join();
}

size_t RefreshThreads::Tracked() {
  yxplatform::RecursiveLockGuard guard(lock_);
  return threads_.size();
}
