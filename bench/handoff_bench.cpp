// Cross-thread figures, each beside a hand-off between two threads measured in the same run,
// sample by sample in turn, in two cases: back to back (argument 0) beside a hand-off to a
// thread that polls, and after a quiet gap of the argument's microseconds (the waiter asleep)
// beside a condition-variable hand-off to a sleeping thread after the same gap:
//   - from MatchAnswer on this thread (the stanza's head read as the dispatcher reads it) until
//     the listener's code 2 runs on the service's worker, with the worker's processor time per
//     answer over each run (its polling included) and the MatchAnswer call's own time (the
//     report sets the first beside the dispatch of the same run, too);
//   - a LookupResource that the channel's thread answers at once, call to return. Its round
//     trip holds two hand-offs (the request to the channel's thread, the answer back), so it is
//     compared with a round trip: to a polling thread and back back to back, to a sleeping
//     thread and back to the polling caller after a gap; the one-way hand-off is shown beside.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>

#include "bench/bench_host.h"
#include "bench/samples.h"
#include "bench/tasks_setup.h"
#include "plugin/yx_prop.h"
#include "xml/stanza_head.h"

namespace yxbench {
namespace {

constexpr int kBackToBackRun = 16;

// One baseline sample: a polling hand-off back to back, else a sleeping one after the gap; one
// way, or there and back.
int64_t BaselineSample(int64_t gapUs, PollingHandOff& polling, HandOff& sleeping,
                       bool roundTrip = false) {
  if (gapUs == 0) return roundTrip ? polling.RoundTrip() : polling.Once();
  std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
  return roundTrip ? sleeping.RoundTrip() : sleeping.Once();
}

void BM_AnswerToListener(benchmark::State& state) {
  const int64_t gapUs = state.range(0);
  BenchHost host;
  AnswerTimingListener listener;
  SendRequest(host, &listener);
  const std::string answer = AnswerStanza(host.Channel().LastId());
  yxxml::StanzaHead::Borrowed head;
  head->Read(answer, {});
  CYXIQTaskManager& tasks = host.Service().TaskManager();
  PollingHandOff polling;
  HandOff sleeping;
  Samples subject;
  Samples baseline;
  Samples workerCpu;
  Samples matchCall;
  uint64_t calls = 0;
  // Back to back, answers come in runs, each the moment the listener of the one before was
  // called (the baseline's own samples between them would give the worker time to stop polling).
  const int run = gapUs == 0 ? kBackToBackRun : 1;
  for (auto _ : state) {
    baseline.Add(static_cast<double>(BaselineSample(gapUs, polling, sleeping)));
    if (gapUs != 0) std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
    double runTime = 0;
    // The worker's processor time over the run, read from this thread before and after it.
    const int64_t cpuBefore = listener.caller.Ns();
    for (int i = 0; i < run; ++i) {
      const int64_t start = NowNs();
      if (tasks.MatchAnswer(answer.c_str(), *head) != 1) {
        state.SkipWithError("the answer was not taken by its task");
        return;
      }
      matchCall.Add(static_cast<double>(NowNs() - start));
      AwaitValue(listener.answered, ++calls);
      const double elapsed = static_cast<double>(listener.calledAt.load() - start);
      subject.Add(elapsed);
      runTime += elapsed;
    }
    if (cpuBefore >= 0) {
      workerCpu.Add(static_cast<double>(listener.caller.Ns() - cpuBefore) / run);
    }
    state.SetIterationTime(runTime * 1e-9);
  }
  ReportPair(state, subject, baseline, true);
  state.counters["worker_cpu_ns"] = workerCpu.Mean();
  state.counters["match_ns"] = matchCall.Median();
}
BENCHMARK(BM_AnswerToListener)->Arg(0)->UseManualTime()->MinTime(2.0);
// After a gap the samples are few: the gaps, not the figure, take the time.
BENCHMARK(BM_AnswerToListener)->Arg(2000)->UseManualTime()->Iterations(2000);

void BM_LookupResource(benchmark::State& state) {
  BenchHost host;
  CYXProp& service = host.Service();
  char16_t out[kResourceBufferUnits];
  if (service.LookupResource(u"bob@example.com", out) != 0 || std::u16string(out) != u"desk") {
    state.SkipWithError("the lookup did not find the resource");
    return;
  }
  const int64_t gapUs = state.range(0);
  PollingHandOff polling;
  HandOff sleeping;
  Samples subject;
  Samples baseline;
  Samples oneWay;
  const int run = gapUs == 0 ? kBackToBackRun : 1;
  for (auto _ : state) {
    baseline.Add(static_cast<double>(BaselineSample(gapUs, polling, sleeping, true)));
    oneWay.Add(static_cast<double>(BaselineSample(gapUs, polling, sleeping)));
    if (gapUs != 0) std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
    int64_t runTime = 0;
    for (int i = 0; i < run; ++i) {
      const int64_t start = NowNs();
      benchmark::DoNotOptimize(service.LookupResource(u"bob@example.com", out));
      const int64_t end = NowNs();
      subject.Add(static_cast<double>(end - start));
      runTime += end - start;
    }
    state.SetIterationTime(static_cast<double>(runTime) * 1e-9);
  }
  ReportPair(state, subject, baseline, true);
  state.counters["oneway_ns"] = oneWay.Median();
  state.counters["oneway_p99_ns"] = oneWay.Percentile(0.99);
}
BENCHMARK(BM_LookupResource)->Arg(0)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_LookupResource)->Arg(2000)->UseManualTime()->Iterations(2000);

}  // namespace
}  // namespace yxbench

BENCHMARK_MAIN();
