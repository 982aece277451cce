// Cross-thread figures, each beside a condition-variable hand-off between two threads measured
// in the same run, sample by sample in turn:
//   - from MatchAnswer on this thread (the stanza parsed as the dispatcher parses it) until the
//     listener's code 2 runs on the service's worker;
//   - a LookupResource that the channel's thread answers at once, call to return. Its round
//     trip holds two hand-offs (the request to the channel's thread, the answer back).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_host.h"
#include "bench/samples.h"
#include "bench/tasks_setup.h"
#include "plugin/yx_prop.h"
#include "xml/xml_element.h"

namespace yxbench {
namespace {

void BM_AnswerToListener(benchmark::State& state) {
  BenchHost host;
  AnswerListener listener;
  SendRequest(host, &listener);
  const std::string answer = AnswerStanza(host.Channel().LastId());
  const std::unique_ptr<yxxml::XmlElement> parsed = yxxml::XmlElement::Parse(answer);
  CYXIQTaskManager& tasks = host.Service().TaskManager();
  HandOff handOff;
  Samples subject;
  Samples baseline;
  uint64_t calls = 0;
  for (auto _ : state) {
    baseline.Add(static_cast<double>(handOff.Once()));
    const int64_t start = NowNs();
    if (tasks.MatchAnswer(answer.c_str(), *parsed) != 1) {
      state.SkipWithError("the answer was not taken by its task");
      break;
    }
    AwaitValue(listener.answered, ++calls);
    const double elapsed = static_cast<double>(listener.calledAt.load() - start);
    subject.Add(elapsed);
    state.SetIterationTime(elapsed * 1e-9);
  }
  ReportPair(state, subject, baseline, true);
}
BENCHMARK(BM_AnswerToListener)->UseManualTime()->MinTime(2.0);

void BM_LookupResource(benchmark::State& state) {
  BenchHost host;
  CYXProp& service = host.Service();
  char16_t out[kResourceBufferUnits];
  if (service.LookupResource(u"bob@example.com", out) != 0 || std::u16string(out) != u"desk") {
    state.SkipWithError("the lookup did not find the resource");
    return;
  }
  HandOff handOff;
  Samples subject;
  Samples baseline;
  for (auto _ : state) {
    baseline.Add(static_cast<double>(handOff.Once()));
    const int64_t start = NowNs();
    benchmark::DoNotOptimize(service.LookupResource(u"bob@example.com", out));
    const int64_t end = NowNs();
    subject.Add(static_cast<double>(end - start));
    state.SetIterationTime(static_cast<double>(end - start) * 1e-9);
  }
  ReportPair(state, subject, baseline, true);
}
BENCHMARK(BM_LookupResource)->UseManualTime()->MinTime(2.0);

}  // namespace
}  // namespace yxbench

BENCHMARK_MAIN();
