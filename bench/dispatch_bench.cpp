// Dispatch of one IQ answer through OnQueryInfo (type 24, taken by the task that waits for it)
// with 0, 1,000, 10,000 and 100,000 other tasks queued in front of it (the same task answered
// each time; BM_DispatchAnswerDistinct answers a different one each time), beside a bare Expat parse
// of the same 250 bytes: "salted", a reused parser with its hash salt set once (the tightest fair
// baseline), and the plain reused parser that draws a salt from the system for every document.
// Batches of all alternate, so the ratios hold on a busy machine.
//
// A matched answer also wakes the service's worker, which sleeps between answers; a second
// baseline, "wake", is the bare parse followed by waking a thread that sleeps on a condition
// variable (the waking side's time only), the least a dispatch that hands over can cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/samples.h"
#include "bench/tasks_setup.h"
#include "plugin/yx_prop.h"

namespace yxbench {
namespace {

constexpr int kBatch = 32;

void BM_DispatchAnswer(benchmark::State& state) {
  // Outlives the host: the worker may call it until the module is shut down.
  AnswerTimingListener listener;
  BenchHost host;
  QueueWaitingTasks(host, state.range(0));
  SendRequest(host, &listener);
  std::string answer = AnswerStanza(host.Channel().LastId());
  CYXProp& service = host.Service();
  if (!DispatchTaken(state, service, answer)) return;
  BareParser bare;
  BareParser salted(true);
  HandOff handOff;
  Samples subject;
  Samples baseline;
  Samples withWake;
  Samples saltedBaseline;
  for (auto _ : state) {
    const int64_t start = NowNs();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(bare.Parse(answer));
    // The batch's first answer follows the baselines' batches: it is a lone answer (measured by
    // BM_DispatchLoneAnswer), not timed here.
    benchmark::DoNotOptimize(service.OnQueryInfo(0, nullptr, kResultIqResult, answer.data()));
    const int64_t middle = NowNs();
    for (int i = 0; i < kBatch; ++i) {
      benchmark::DoNotOptimize(service.OnQueryInfo(0, nullptr, kResultIqResult, answer.data()));
    }
    const int64_t end = NowNs();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(salted.Parse(answer));
    const int64_t saltedEnd = NowNs();
    int64_t wakeTotal = 0;
    for (int i = 0; i < kBatch; ++i) {
      const int64_t parseStart = NowNs();
      benchmark::DoNotOptimize(salted.Parse(answer));
      wakeTotal += NowNs() - parseStart + handOff.Wake();
    }
    baseline.Add(static_cast<double>(middle - start) / kBatch);
    subject.Add(static_cast<double>(end - middle) / kBatch);
    saltedBaseline.Add(static_cast<double>(saltedEnd - end) / kBatch);
    withWake.Add(static_cast<double>(wakeTotal) / kBatch);
    state.SetIterationTime(static_cast<double>(end - middle) * 1e-9);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["bytes"] = static_cast<double>(answer.size());
  ReportPair(state, subject, baseline, false);
  const double saltedMedian = saltedBaseline.Median();
  state.counters["salted_ns"] = saltedMedian;
  state.counters["ratio_salted"] = saltedMedian > 0 ? subject.Median() / saltedMedian : 0;
  const double wakeMedian = withWake.Median();
  state.counters["wake_ns"] = wakeMedian;
  state.counters["ratio_wake"] = wakeMedian > 0 ? subject.Median() / wakeMedian : 0;
}
BENCHMARK(BM_DispatchAnswer)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->MinTime(1.0);

// An answer that no task takes (its id is nobody's), beside the salted bare parse: the
// dispatch's own work on the channel's thread without the hand-over to the worker (no task's
// text is written, no event set), the part of a taken answer's dispatch that the two threads
// do not share.
void BM_DispatchUnmatched(benchmark::State& state) {
  AnswerTimingListener listener;
  BenchHost host;
  SendRequest(host, &listener);
  std::string answer = AnswerStanza("nobody");
  CYXProp& service = host.Service();
  BareParser salted(true);
  Samples subject;
  Samples saltedBaseline;
  for (auto _ : state) {
    const int64_t start = NowNs();
    for (int i = 0; i < kBatch; ++i) {
      benchmark::DoNotOptimize(service.OnQueryInfo(0, nullptr, kResultIqResult, answer.data()));
    }
    const int64_t middle = NowNs();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(salted.Parse(answer));
    const int64_t end = NowNs();
    subject.Add(static_cast<double>(middle - start) / kBatch);
    saltedBaseline.Add(static_cast<double>(end - middle) / kBatch);
    state.SetIterationTime(static_cast<double>(middle - start) * 1e-9);
  }
  state.counters["ns"] = subject.Median();
  state.counters["salted_ns"] = saltedBaseline.Median();
  state.counters["ratio_salted"] =
      saltedBaseline.Median() > 0 ? subject.Median() / saltedBaseline.Median() : 0;
}
BENCHMARK(BM_DispatchUnmatched)->UseManualTime()->MinTime(1.0);

// The same with a different task for every answer: `range(0)` sent tasks, answered oldest first,
// each finished by its listener on the worker and replaced by a new one between batches
// (untimed), beside the salted bare parse of the same stanzas.
void BM_DispatchAnswerDistinct(benchmark::State& state) {
  BenchHost host;
  TasksInTurn tasks(host, state.range(0));
  CYXProp& service = host.Service();
  BareParser salted(true);
  Samples subject;
  Samples saltedBaseline;
  std::vector<std::string> batch(kBatch + 1);
  for (auto _ : state) {
    for (std::string& answer : batch) answer = tasks.NextAnswer();
    // The first answer follows the refill and the baseline: a lone answer, not timed here.
    if (service.OnQueryInfo(0, nullptr, kResultIqResult, batch[0].data()) != 1) {
      state.SkipWithError("the answer was not taken by its task");
      return;
    }
    const int64_t start = NowNs();
    for (int i = 1; i <= kBatch; ++i) {
      benchmark::DoNotOptimize(service.OnQueryInfo(0, nullptr, kResultIqResult, batch[i].data()));
    }
    const int64_t middle = NowNs();
    for (int i = 1; i <= kBatch; ++i) benchmark::DoNotOptimize(salted.Parse(batch[i]));
    const int64_t end = NowNs();
    subject.Add(static_cast<double>(middle - start) / kBatch);
    saltedBaseline.Add(static_cast<double>(end - middle) / kBatch);
    state.SetIterationTime(static_cast<double>(middle - start) * 1e-9);
    tasks.Refill();
  }
  state.counters["ns"] = subject.Median();
  state.counters["salted_ns"] = saltedBaseline.Median();
  state.counters["ratio_salted"] =
      saltedBaseline.Median() > 0 ? subject.Median() / saltedBaseline.Median() : 0;
}
BENCHMARK(BM_DispatchAnswerDistinct)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->MinTime(1.0);

// A lone answer: after a quiet gap, with the worker asleep, one dispatch, beside the salted bare
// parse followed by waking a thread that sleeps on a condition variable after the same gap (the
// waking side's time only).
void BM_DispatchLoneAnswer(benchmark::State& state) {
  const auto gap = std::chrono::microseconds(state.range(0));
  // Outlives the host: the worker may call it until the module is shut down.
  AnswerTimingListener listener;
  BenchHost host;
  SendRequest(host, &listener);
  std::string answer = AnswerStanza(host.Channel().LastId());
  CYXProp& service = host.Service();
  BareParser salted(true);
  HandOff handOff;
  Samples subject;
  Samples baseline;
  uint64_t calls = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(gap);
    int64_t start = NowNs();
    benchmark::DoNotOptimize(salted.Parse(answer));
    baseline.Add(static_cast<double>(NowNs() - start + handOff.Wake()));
    std::this_thread::sleep_for(gap);
    start = NowNs();
    const int32_t taken = service.OnQueryInfo(0, nullptr, kResultIqResult, answer.data());
    const int64_t end = NowNs();
    if (taken != 1) {
      state.SkipWithError("the answer was not taken by its task");
      break;
    }
    AwaitValue(listener.answered, ++calls);
    subject.Add(static_cast<double>(end - start));
    state.SetIterationTime(static_cast<double>(end - start) * 1e-9);
  }
  ReportPair(state, subject, baseline, true);
}
BENCHMARK(BM_DispatchLoneAnswer)->Arg(2000)->UseManualTime()->Iterations(2000);

// The worker's processor time as the host delivers answers: one every `spacing` microseconds
// (the first argument; 0: back to back) through OnQueryInfo on this thread, in runs of 64, to the
// same task. The worker's own thread clock is read before a run and after the polling that
// follows it (once the clock stands still), per answer, beside the dispatch of the same answers
// (their OnQueryInfo calls: the time the channel's thread spends on them). The second argument
// says how the host waits for its next answer: 0 polling, 1 sleeping (as an idle network thread
// does; a sleep lasts at least the system's timer slack, so short spacings become longer).
// Beside both, after each run, a run of as many bare wake-ups at the same spacing of a thread
// that sleeps on a condition variable: what one wake-up costs the woken thread, its processor
// time, and the waking one, the least a worker that sleeps between answers and its channel
// thread pay.
void BM_WorkerCpuBySpacing(benchmark::State& state) {
  constexpr int kRun = 64;
  const int64_t spacingNs = state.range(0) * 1000;
  const bool sleepingHost = state.range(1) != 0;
  // Outlives the host: the worker may call it until the module is shut down.
  AnswerTimingListener listener;
  BenchHost host;
  SendRequest(host, &listener);
  std::string answer = AnswerStanza(host.Channel().LastId());
  CYXProp& service = host.Service();
  if (!DispatchTaken(state, service, answer)) return;
  AwaitValue(listener.answered, 1);  // the worker's clock is known from here on
  HandOff handOff;
  while (!handOff.WaiterClock().Known()) std::this_thread::yield();
  Samples workerCpu;
  Samples dispatch;
  Samples spacing;
  Samples wokenCpu;
  Samples waking;
  for (auto _ : state) {
    const int64_t cpuBefore = SettledCpu(listener.caller);
    int64_t dispatchTotal = 0;
    const int64_t first = NowNs();
    int64_t next = first;
    for (int i = 0; i < kRun; ++i) {
      WaitUntil(next, sleepingHost);
      const int64_t start = NowNs();
      benchmark::DoNotOptimize(service.OnQueryInfo(0, nullptr, kResultIqResult, answer.data()));
      const int64_t end = NowNs();
      dispatchTotal += end - start;
      next = start + spacingNs;
    }
    const int64_t last = NowNs();
    const int64_t cpuAfter = SettledCpu(listener.caller);
    workerCpu.Add(static_cast<double>(cpuAfter - cpuBefore) / kRun);
    dispatch.Add(static_cast<double>(dispatchTotal) / kRun);
    spacing.Add(static_cast<double>(last - first) / kRun);
    state.SetIterationTime(static_cast<double>(last - first) * 1e-9);
    // The bare wake-ups, only where the worker would sleep between answers.
    if (spacingNs == 0) continue;
    const int64_t wokenBefore = SettledCpu(handOff.WaiterClock());
    int64_t wakingTotal = 0;
    next = NowNs();
    for (int i = 0; i < kRun; ++i) {
      WaitUntil(next, sleepingHost);
      next = NowNs() + spacingNs;
      wakingTotal += handOff.Wake();
    }
    wokenCpu.Add(static_cast<double>(SettledCpu(handOff.WaiterClock()) - wokenBefore) / kRun);
    waking.Add(static_cast<double>(wakingTotal) / kRun);
  }
  state.counters["worker_cpu_ns"] = workerCpu.Median();
  state.counters["dispatch_ns"] = dispatch.Median();
  state.counters["ratio"] = dispatch.Median() > 0 ? workerCpu.Median() / dispatch.Median() : 0;
  state.counters["spacing_ns"] = spacing.Median();
  if (spacingNs != 0) {
    state.counters["woken_cpu_ns"] = wokenCpu.Median();
    state.counters["waking_ns"] = waking.Median();
  }
}
BENCHMARK(BM_WorkerCpuBySpacing)
    ->ArgsProduct({{0, 2, 5, 10, 20, 40, 100, 200, 500, 1000}, {0}})
    ->ArgsProduct({{10, 40, 100, 200, 1000}, {1}})
    ->UseManualTime()
    ->MinTime(0.5);

}  // namespace
}  // namespace yxbench

BENCHMARK_MAIN();
