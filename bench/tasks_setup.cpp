#include "bench/tasks_setup.h"

#include <cstdio>
#include <cstdlib>

#include "plugin/yx_prop.h"

namespace yxbench {

IYXIQTask* SendRequest(BenchHost& host, IIQTaskEvent* listener) {
  IYXIQTask* task = nullptr;
  if (host.Service().CreateIQTask(&task) != 0 || task == nullptr) {
    std::fprintf(stderr, "bench: CreateIQTask failed\n");
    std::abort();
  }
  if (listener != nullptr) task->SetListener(listener);
  const StringMap none;
  task->SetQuery("get", "yx:bench:items", &none, &none);
  if (task->Send() != 0) {
    std::fprintf(stderr, "bench: Send failed\n");
    std::abort();
  }
  return task;
}

void QueueWaitingTasks(BenchHost& host, int64_t count) {
  for (int64_t i = 0; i < count; ++i) SendRequest(host, nullptr);
}

int64_t QueueWaitingTasksWithin(BenchHost& host, int64_t count, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int64_t i = 0; i < count; ++i) {
    // The clock is read every thousand tasks: its cost stays out of the queueing.
    if (i % 1000 == 0 && std::chrono::steady_clock::now() > deadline) return i;
    SendRequest(host, nullptr);
  }
  return count;
}

}  // namespace yxbench
