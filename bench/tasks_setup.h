// Queues IQ tasks on a running service for the benchmarks: sent requests that wait for an
// answer, as other modules leave them while the server is slow.
//
// Used by the benchmark thread only; the listener is called on the service's worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "bench/bench_host.h"
#include "bench/samples.h"
#include "yxprop/iiqtaskevent.h"
#include "yxprop/iyxiqtask.h"

namespace yxbench {

// Counts code 2 callbacks and stamps the time of the latest. The calling thread (the worker)
// is noted once, so that the benchmark can read its processor time from its own thread: a
// system call in the callback would slow the very worker it measures.
class AnswerTimingListener final : public IIQTaskEvent {
 public:
  int32_t OnIQTaskEvent(int32_t code, const char*, int32_t) override {
    if (code == 2) {
      calledAt.store(NowNs(), std::memory_order_relaxed);
      if (!caller.Known()) caller.NoteCallingThread();
      answered.fetch_add(1, std::memory_order_release);
    }
    return 0;
  }

  std::atomic<int64_t> calledAt{0};
  std::atomic<uint64_t> answered{0};
  ThreadCpuClock caller;
};

// A request of the user's own server sent through the service; its id is the channel's latest.
IYXIQTask* SendRequest(BenchHost& host, IIQTaskEvent* listener);
// `count` requests sent and left waiting.
void QueueWaitingTasks(BenchHost& host, int64_t count);
// The same, giving up once `limit` has passed (a queue whose every create costs in proportion to
// its length never gets there); how many were queued.
int64_t QueueWaitingTasksWithin(BenchHost& host, int64_t count, std::chrono::seconds limit);

}  // namespace yxbench
