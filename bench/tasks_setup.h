// Queues IQ tasks on a running service for the benchmarks: sent requests that wait for an
// answer, as other modules leave them while the server is slow.
//
// Used by the benchmark thread only; the listener is called on the service's worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/samples.h"
#include "yxprop/iiqtaskevent.h"
#include "yxprop/iyxiqtask.h"

namespace benchmark {
class State;
}
class CYXProp;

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

// Sent requests answered in turn, oldest first, each answer to a different task: each task's
// listener finishes its task when the answer comes (as a module does that reads its answer
// there), and Refill sends new tasks in place of those answered, so the queue keeps its length.
// The benchmark thread only; the listeners run on the worker.
class TasksInTurn {
 public:
  TasksInTurn(BenchHost& host, int64_t count);
  ~TasksInTurn();
  TasksInTurn(const TasksInTurn&) = delete;
  TasksInTurn& operator=(const TasksInTurn&) = delete;

  // The answer for the next task in turn; that task is then no longer counted as waiting.
  const std::string& NextAnswer();
  // Sends a new task for every task whose answer was handed out since the last refill.
  void Refill();
  // Listener calls so far, and the time of the latest.
  const std::atomic<uint64_t>& Answered() const { return answered_; }
  int64_t CalledAt() const { return calledAt_.load(std::memory_order_relaxed); }

 private:
  class Listener;
  void SendOne();

  BenchHost& host_;
  std::deque<std::unique_ptr<Listener>> waiting_;  // in the order they were sent
  std::vector<std::unique_ptr<Listener>> handedOut_;
  std::vector<std::unique_ptr<Listener>> spare_;
  std::atomic<uint64_t> answered_{0};
  std::atomic<int64_t> calledAt_{0};
};

// A request of the user's own server sent through the service; its id is the channel's latest.
IYXIQTask* SendRequest(BenchHost& host, IIQTaskEvent* listener);
// Dispatches `answer` once through OnQueryInfo (type 24); false, with the benchmark skipped,
// when no task took it.
bool DispatchTaken(benchmark::State& state, CYXProp& service, std::string& answer);

// `count` requests sent and left waiting.
void QueueWaitingTasks(BenchHost& host, int64_t count);
// The same, giving up once `limit` has passed (a queue whose every create costs in proportion to
// its length never gets there); how many were queued.
int64_t QueueWaitingTasksWithin(BenchHost& host, int64_t count, std::chrono::seconds limit);

}  // namespace yxbench
