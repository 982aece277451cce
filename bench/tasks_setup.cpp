/*
 * Creates, fills and sends one get request per task through the service, aborting the process if
 * creation or sending fails.
 */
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
  // Set before Send, so that an answer arriving at once on the worker finds its listener.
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

}  // namespace yxbench
