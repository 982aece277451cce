// Dispatch of one IQ answer through OnQueryInfo (type 24, taken by the task that waits for it)
// with 0, 1,000 and 10,000 other tasks queued in front of it, beside a bare Expat parse of the
// same 250 bytes. Batches of both alternate, so the ratio holds on a busy machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/bench_host.h"
#include "bench/samples.h"
#include "bench/tasks_setup.h"
#include "plugin/yx_prop.h"

namespace yxbench {
namespace {

constexpr int kBatch = 32;

void BM_DispatchAnswer(benchmark::State& state) {
  BenchHost host;
  QueueWaitingTasks(host, state.range(0));
  AnswerListener listener;
  SendRequest(host, &listener);
  std::string answer = AnswerStanza(host.Channel().LastId());
  CYXProp& service = host.Service();
  if (service.OnQueryInfo(0, nullptr, kResultIqResult, answer.data()) != 1) {
    state.SkipWithError("the answer was not taken by its task");
    return;
  }
  BareParser bare;
  Samples subject;
  Samples baseline;
  for (auto _ : state) {
    const int64_t start = NowNs();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(bare.Parse(answer));
    const int64_t middle = NowNs();
    for (int i = 0; i < kBatch; ++i) {
      benchmark::DoNotOptimize(service.OnQueryInfo(0, nullptr, kResultIqResult, answer.data()));
    }
    const int64_t end = NowNs();
    baseline.Add(static_cast<double>(middle - start) / kBatch);
    subject.Add(static_cast<double>(end - middle) / kBatch);
    state.SetIterationTime(static_cast<double>(end - middle) * 1e-9);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["bytes"] = static_cast<double>(answer.size());
  ReportPair(state, subject, baseline, false);
}
BENCHMARK(BM_DispatchAnswer)->Arg(0)->Arg(1000)->Arg(10000)->UseManualTime()->MinTime(1.0);

}  // namespace
}  // namespace yxbench

BENCHMARK_MAIN();
