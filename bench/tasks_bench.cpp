// The task operations at any queue length: with 0 to 1,000,000 sent tasks waiting, CreateIQTask
// and Send of a thousand more tasks and then their Finish, each timed on its own (median, p99,
// p99.9, slowest) while the worker deletes the finished ones; and the dispatch of answers on this thread while another thread
// creates and sends a task every 100 microseconds and finishes one every 200 (the queue
// growing), beside the same dispatch with that
// thread paused (the two phases alternate), at p50, p99, p99.9 and the slowest.
//
// The queue is filled before timing starts, within a time limit: a queue whose every operation
// costs in proportion to its length does not get there, and the figure says so.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "bench/samples.h"
#include "bench/tasks_setup.h"
#include "plugin/yx_prop.h"

namespace yxbench {
namespace {

constexpr auto kQueueLimit = std::chrono::seconds(60);
// The tasks each run of BM_TaskOperations adds to the queue it was given.
constexpr int64_t kAddedTasks = 1000;

// Queues `count` waiting tasks; false (the benchmark skipped, saying why) when that took longer
// than the limit. The seconds it took go into the counters.
bool FillQueue(benchmark::State& state, BenchHost& host, int64_t count) {
  const int64_t start = NowNs();
  const int64_t queued = QueueWaitingTasksWithin(host, count, kQueueLimit);
  state.counters["queue_s"] = static_cast<double>(NowNs() - start) * 1e-9;
  if (queued == count) return true;
  const std::string message = "queued " + std::to_string(queued) + " of " +
                              std::to_string(count) + " tasks within " +
                              std::to_string(kQueueLimit.count()) + " s";
  state.SkipWithError(message.c_str());
  return false;
}

void ReportLatency(benchmark::State& state, const char* name, const Samples& samples) {
  const std::string prefix(name);
  state.counters[prefix + "_ns"] = samples.Median();
  state.counters[prefix + "_p99_ns"] = samples.Percentile(0.99);
  state.counters[prefix + "_p999_ns"] = samples.Percentile(0.999);
  state.counters[prefix + "_max_ns"] = samples.Percentile(1.0);
}

// Each iteration creates and sends one more task, which stays queued, so that the queue grows as
// it does while a server is slow (an operation that reuses room made for an earlier, longer queue
// would not show what growing costs); the tasks made are finished afterwards, each timed.
void BM_TaskOperations(benchmark::State& state) {
  BenchHost host;
  if (!FillQueue(state, host, state.range(0))) return;
  CYXProp& service = host.Service();
  const StringMap none;
  Samples create;
  Samples send;
  Samples finish;
  std::vector<IYXIQTask*> made;
  made.reserve(kAddedTasks);
  for (auto _ : state) {
    IYXIQTask* task = nullptr;
    const int64_t t0 = NowNs();
    const int32_t result = service.CreateIQTask(&task);
    const int64_t t1 = NowNs();
    if (result != 0 || task == nullptr) {
      state.SkipWithError("CreateIQTask failed");
      return;
    }
    task->SetQuery("get", "yx:bench:items", &none, &none);
    const int64_t t2 = NowNs();
    task->Send();
    const int64_t t3 = NowNs();
    made.push_back(task);
    create.Add(static_cast<double>(t1 - t0));
    send.Add(static_cast<double>(t3 - t2));
    state.SetIterationTime(static_cast<double>((t1 - t0) + (t3 - t2)) * 1e-9);
  }
  for (IYXIQTask* task : made) {
    const int64_t start = NowNs();
    task->Finish();
    finish.Add(static_cast<double>(NowNs() - start));
  }
  ReportLatency(state, "create", create);
  ReportLatency(state, "send", send);
  ReportLatency(state, "finish", finish);
}
BENCHMARK(BM_TaskOperations)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Iterations(kAddedTasks);

// While started: creates and sends a task every period and finishes the oldest of its own tasks
// every second period, so that the queue grows by one task every two periods (room made for an
// earlier, longer queue is not what a growing queue meets). Pause returns once no cycle runs.
class Churn {
 public:
  explicit Churn(CYXProp& service)
      : service_(service), thread_([this] { Run(); }) {}
  ~Churn() {
    stop_.store(true);
    thread_.join();
  }
  void Start() {
    idle_.store(false);
    churning_.store(true);
  }
  // Returns once no cycle runs.
  void Pause() {
    churning_.store(false);
    while (!idle_.load()) std::this_thread::yield();
  }
  uint64_t Cycles() const { return cycles_.load(); }

 private:
  static constexpr auto kPeriod = std::chrono::microseconds(100);

  void Run() {
    const StringMap none;
    auto next = std::chrono::steady_clock::now();
    while (!stop_.load()) {
      if (!churning_.load()) {
        idle_.store(true);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        next = std::chrono::steady_clock::now();
        continue;
      }
      IYXIQTask* task = nullptr;
      if (service_.CreateIQTask(&task) == 0 && task != nullptr) {
        task->SetQuery("get", "yx:bench:items", &none, &none);
        task->Send();
        made_.push_back(task);
        if (cycles_.fetch_add(1) % 2 == 1) {
          made_[finished_++]->Finish();
        }
      }
      next += kPeriod;
      std::this_thread::sleep_until(next);
    }
  }

  CYXProp& service_;
  std::vector<IYXIQTask*> made_;  // the churn's thread's own
  size_t finished_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> churning_{false};
  std::atomic<bool> idle_{true};
  std::atomic<uint64_t> cycles_{0};
  std::thread thread_;
};

void BM_DispatchDuringChurn(benchmark::State& state) {
  constexpr int kPhase = 2000;
  // Outlives the host: the worker may call it until the module is shut down.
  AnswerTimingListener listener;
  BenchHost host;
  if (!FillQueue(state, host, state.range(0))) return;
  SendRequest(host, &listener);
  std::string answer = AnswerStanza(host.Channel().LastId());
  CYXProp& service = host.Service();
  if (!DispatchTaken(state, service, answer)) return;
  Churn churn(service);
  Samples during;
  Samples paused;
  const auto phase = [&](Samples& samples) {
    int64_t total = 0;
    for (int i = 0; i < kPhase; ++i) {
      const int64_t start = NowNs();
      benchmark::DoNotOptimize(service.OnQueryInfo(0, nullptr, kResultIqResult, answer.data()));
      const int64_t elapsed = NowNs() - start;
      samples.Add(static_cast<double>(elapsed));
      total += elapsed;
    }
    return total;
  };
  for (auto _ : state) {
    churn.Start();
    const int64_t churned = phase(during);
    churn.Pause();
    phase(paused);
    state.SetIterationTime(static_cast<double>(churned) * 1e-9);
  }
  ReportLatency(state, "churn", during);
  ReportLatency(state, "paused", paused);
  state.counters["ns"] = during.Median();
  state.counters["base_ns"] = paused.Median();
  state.counters["churn_cycles"] = static_cast<double>(churn.Cycles());
}
BENCHMARK(BM_DispatchDuringChurn)
    ->Arg(0)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->UseManualTime()
    ->MinTime(1.0);

}  // namespace
}  // namespace yxbench

BENCHMARK_MAIN();
