// Queues IQ tasks on a running service for the benchmarks: sent requests that wait for an
// answer, as other modules leave them while the server is slow.
//
// Used by the benchmark thread only; the listener is called on the service's worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "bench/bench_host.h"
#include "bench/samples.h"
#include "yxprop/iiqtaskevent.h"
#include "yxprop/iyxiqtask.h"

namespace yxbench {

// Counts code 2 callbacks and stamps the time of the latest.
class AnswerTimingListener final : public IIQTaskEvent {
 public:
  int32_t OnIQTaskEvent(int32_t code, const char*, int32_t) override {
    if (code == 2) {
      calledAt.store(NowNs(), std::memory_order_relaxed);
      workerCpuAt.store(ThreadCpuNs(), std::memory_order_relaxed);
      answered.fetch_add(1, std::memory_order_release);
    }
    return 0;
  }

  std::atomic<int64_t> calledAt{0};
  // The processor time of the thread that called (the worker), at the call.
  std::atomic<int64_t> workerCpuAt{0};
  std::atomic<uint64_t> answered{0};
};

// A request of the user's own server sent through the service; its id is the channel's latest.
IYXIQTask* SendRequest(BenchHost& host, IIQTaskEvent* listener);
// `count` requests sent and left waiting.
void QueueWaitingTasks(BenchHost& host, int64_t count);

}  // namespace yxbench
