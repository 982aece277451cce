// Cross-thread figures, each beside a hand-off between two threads measured in the same run,
// sample by sample in turn, in two cases: back to back (argument 0) beside a hand-off to a
// thread that polls, and after a quiet gap of the argument's microseconds (the waiter asleep)
// beside a condition-variable hand-off to a sleeping thread after the same gap:
//   - from MatchAnswer on this thread (the stanza's head read as the dispatcher reads it) until
//     the listener's code 2 runs on the service's worker, in its two parts: the MatchAnswer call,
//     and from its return to the listener. Back to back the answers come in runs, each the
//     moment the listener of the one before ran; the first of a run follows the baseline's
//     sample and is not counted (it is an answer after a gap). The worker's processor time per
//     answer over each run (its polling included) is reported too. To the same task each time,
//     and (BM_AnswerToListenerDistinct) to a different task each time, of 1,000 to 100,000;
//   - a LookupResource that the channel's thread answers at once, call to return. Its round
//     trip holds two hand-offs (the request to the channel's thread, the answer back), so it is
//     compared with a round trip: to a polling thread and back back to back, to a sleeping
//     thread and back to the polling caller after a gap; the one-way hand-off is shown beside.
//     Back to back the lookups come in runs; the first of a run follows a pause and is not
//     counted.
//     The second argument is how the bench host's channel thread waits between jobs: 0 polling a
//     while first (a busy network thread), 1 sleeping at once (an idle host), whose back-to-back
//     lookups are compared with a round trip to a sleeping thread; beside each, the processor
//     time per lookup of the channel's thread and of the calling thread, polling included.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_host.h"
#include "bench/samples.h"
#include "bench/tasks_setup.h"
#include "plugin/yx_prop.h"
#include "xml/stanza_head.h"

namespace yxbench {
namespace {

constexpr int kBackToBackRun = 16;

// One baseline sample: a polling hand-off back to back, else a sleeping one after the gap (and
// back to back too when `sleepingPeer`: the other thread sleeps between jobs); one way, or there
// and back.
int64_t BaselineSample(int64_t gapUs, PollingHandOff& polling, HandOff& sleeping,
                       bool roundTrip = false, bool sleepingPeer = false) {
  if (gapUs == 0 && !sleepingPeer) return roundTrip ? polling.RoundTrip() : polling.Once();
  if (gapUs != 0) std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
  return roundTrip ? sleeping.RoundTrip() : sleeping.Once();
}

// The calling thread's own processor time (a system call: read once per run).
int64_t OwnCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The samples of one answer-to-listener figure.
struct ListenerSamples {
  Samples total;     // MatchAnswer's start to the listener
  Samples match;     // the MatchAnswer call
  Samples toListener;  // its return to the listener
  Samples baseline;
  Samples workerCpu;

  void Add(int64_t start, int64_t matched, int64_t called) {
    total.Add(static_cast<double>(called - start));
    match.Add(static_cast<double>(matched - start));
    toListener.Add(static_cast<double>(called - matched));
  }

  void Report(benchmark::State& state) const {
    ReportPair(state, total, baseline, true);
    state.counters["match_ns"] = match.Median();
    state.counters["match_p99_ns"] = match.Percentile(0.99);
    state.counters["listener_ns"] = toListener.Median();
    state.counters["listener_p99_ns"] = toListener.Percentile(0.99);
    state.counters["worker_cpu_ns"] = workerCpu.Mean();
  }
};

void BM_AnswerToListener(benchmark::State& state) {
  const int64_t gapUs = state.range(0);
  // Outlives the host: the worker may call it until the module is shut down.
  AnswerTimingListener listener;
  BenchHost host;
  SendRequest(host, &listener);
  const std::string answer = AnswerStanza(host.Channel().LastId());
  yxxml::StanzaHead::Borrowed head;
  head->Read(answer, {});
  CYXIQTaskManager& tasks = host.Service().TaskManager();
  PollingHandOff polling;
  HandOff sleeping;
  ListenerSamples samples;
  uint64_t calls = 0;
  const int run = gapUs == 0 ? kBackToBackRun : 1;
  for (auto _ : state) {
    samples.baseline.Add(static_cast<double>(BaselineSample(gapUs, polling, sleeping)));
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
      const int64_t matched = NowNs();
      AwaitValue(listener.answered, ++calls);
      const int64_t called = listener.calledAt.load();
      runTime += static_cast<double>(called - start);
      // Back to back, the first of a run follows the baseline's sample: not counted.
      if (gapUs != 0 || i > 0) samples.Add(start, matched, called);
    }
    if (cpuBefore >= 0) {
      samples.workerCpu.Add(static_cast<double>(listener.caller.Ns() - cpuBefore) / run);
    }
    state.SetIterationTime(runTime * 1e-9);
  }
  samples.Report(state);
}
BENCHMARK(BM_AnswerToListener)->Arg(0)->UseManualTime()->MinTime(2.0);
// After a gap the samples are few: the gaps, not the figure, take the time.
BENCHMARK(BM_AnswerToListener)->Arg(2000)->UseManualTime()->Iterations(2000);

// Back to back, each answer to the next of `range(0)` waiting tasks, whose listener finishes it;
// the tasks answered are replaced (untimed) after each run.
void BM_AnswerToListenerDistinct(benchmark::State& state) {
  BenchHost host;
  TasksInTurn tasks(host, state.range(0));
  CYXIQTaskManager& manager = host.Service().TaskManager();
  yxxml::StanzaHead::Borrowed head;
  PollingHandOff polling;
  HandOff sleeping;
  ListenerSamples samples;
  uint64_t calls = 0;
  for (auto _ : state) {
    samples.baseline.Add(static_cast<double>(polling.Once()));
    double runTime = 0;
    for (int i = 0; i < kBackToBackRun; ++i) {
      const std::string& answer = tasks.NextAnswer();
      head->Read(answer, {});
      const int64_t start = NowNs();
      if (manager.MatchAnswer(answer.c_str(), *head) != 1) {
        state.SkipWithError("the answer was not taken by its task");
        return;
      }
      const int64_t matched = NowNs();
      AwaitValue(tasks.Answered(), ++calls);
      const int64_t called = tasks.CalledAt();
      runTime += static_cast<double>(called - start);
      if (i > 0) samples.Add(start, matched, called);
    }
    state.SetIterationTime(runTime * 1e-9);
    tasks.Refill();
  }
  samples.Report(state);
}
BENCHMARK(BM_AnswerToListenerDistinct)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->MinTime(2.0);

void BM_LookupResource(benchmark::State& state) {
  const int64_t gapUs = state.range(0);
  const bool sleepingHost = state.range(1) != 0;
  BenchHost host(sleepingHost ? ChannelWaits::kSleeping : ChannelWaits::kPollingFirst);
  CYXProp& service = host.Service();
  char16_t out[kResourceBufferUnits];
  if (service.LookupResource(u"bob@example.com", out) != 0 || std::u16string(out) != u"desk") {
    state.SkipWithError("the lookup did not find the resource");
    return;
  }
  const ThreadCpuClock& channelClock = host.Channel().ThreadClock();
  PollingHandOff polling;
  HandOff sleeping;
  Samples subject;
  Samples baseline;
  Samples oneWay;
  Samples channelCpu;
  Samples callerCpu;
  const int run = gapUs == 0 ? kBackToBackRun : 1;
  for (auto _ : state) {
    baseline.Add(
        static_cast<double>(BaselineSample(gapUs, polling, sleeping, true, sleepingHost)));
    oneWay.Add(static_cast<double>(BaselineSample(gapUs, polling, sleeping, false, sleepingHost)));
    if (gapUs != 0) std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
    const int64_t channelBefore = channelClock.Ns();
    const int64_t callerBefore = OwnCpuNs();
    int64_t runTime = 0;
    for (int i = 0; i < run; ++i) {
      const int64_t start = NowNs();
      benchmark::DoNotOptimize(service.LookupResource(u"bob@example.com", out));
      const int64_t end = NowNs();
      // Back to back, the first of a run follows the reading of the clocks: not counted.
      if (gapUs != 0 || i > 0) subject.Add(static_cast<double>(end - start));
      runTime += end - start;
    }
    callerCpu.Add(static_cast<double>(OwnCpuNs() - callerBefore) / run);
    // The channel thread's polling after its last job belongs to the run.
    channelCpu.Add(static_cast<double>(SettledCpu(channelClock) - channelBefore) / run);
    state.SetIterationTime(static_cast<double>(runTime) * 1e-9);
  }
  ReportPair(state, subject, baseline, true);
  state.counters["oneway_ns"] = oneWay.Median();
  state.counters["oneway_p99_ns"] = oneWay.Percentile(0.99);
  state.counters["channel_cpu_ns"] = channelCpu.Median();
  state.counters["caller_cpu_ns"] = callerCpu.Median();
}
BENCHMARK(BM_LookupResource)->Args({0, 0})->Args({0, 1})->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_LookupResource)->Args({2000, 0})->Args({2000, 1})->UseManualTime()->Iterations(2000);

}  // namespace
}  // namespace yxbench

BENCHMARK_MAIN();
