// Memory: heap bytes per queued task and per contact record, and resident memory before and
// after a million dispatches of a matched answer (which must stay flat). Each runs once; the
// figures are counters.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/samples.h"
#include "bench/tasks_setup.h"
#include "platform/code_page.h"
#include "plugin/yx_prop.h"

namespace yxbench {
namespace {

constexpr int64_t kRecords = 100000;

void BM_BytesPerQueuedTask(benchmark::State& state) {
  BenchHost host;
  QueueWaitingTasks(host, 100);  // the queue and its index past their first growth
  for (auto _ : state) {
    const size_t before = HeapInUse();
    QueueWaitingTasks(host, kRecords);
    const size_t after = HeapInUse();
    state.counters["bytes_per_task"] =
        static_cast<double>(after - before) / static_cast<double>(kRecords);
  }
}
BENCHMARK(BM_BytesPerQueuedTask)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BytesPerContact(benchmark::State& state) {
  BenchHost host;
  CYXProp& service = host.Service();
  std::vector<std::string> contacts(kRecords);
  for (size_t i = 0; i < contacts.size(); ++i) {
    contacts[i] = "contact" + std::to_string(i) + "@example.com";
  }
  std::vector<ResourceAnswerItem> items(1);
  for (auto _ : state) {
    const size_t before = HeapInUse();
    // A record as an answer leaves it: made on first sight, holding one resource.
    for (const std::string& contact : contacts) {
      const std::string jid = contact + "/desk";
      ResourceAnswerItem& item = items[0];
      item = ResourceAnswerItem{};
      jid.copy(item.jid, sizeof item.jid - 1);
      ResourceAnswer answer{1, &item};
      service.OnQueryInfo(0, contact.c_str(), kResultResourceList, &answer);
    }
    const size_t after = HeapInUse();
    state.counters["bytes_per_contact"] =
        static_cast<double>(after - before) / static_cast<double>(kRecords);
  }
}
BENCHMARK(BM_BytesPerContact)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr int64_t kDispatches = 1000000;

void BM_ResidentOverDispatches(benchmark::State& state) {
  // Outlives the host: the worker may call it until the module is shut down.
  AnswerTimingListener listener;
  BenchHost host;
  QueueWaitingTasks(host, state.range(0));
  SendRequest(host, &listener);
  std::string answer = AnswerStanza(host.Channel().LastId());
  CYXProp& service = host.Service();
  // Warmed up first, so that only what a dispatch keeps shows.
  for (int i = 0; i < 1000; ++i) service.OnQueryInfo(0, nullptr, kResultIqResult, answer.data());
  for (auto _ : state) {
    const size_t residentBefore = ResidentBytes();
    const size_t heapBefore = HeapInUse();
    int64_t taken = 0;
    for (int64_t i = 0; i < kDispatches; ++i) {
      taken += service.OnQueryInfo(0, nullptr, kResultIqResult, answer.data()) == 1;
    }
    state.counters["rss_before_kib"] = static_cast<double>(residentBefore) / 1024;
    state.counters["rss_after_kib"] = static_cast<double>(ResidentBytes()) / 1024;
    state.counters["heap_growth_bytes"] =
        static_cast<double>(HeapInUse()) - static_cast<double>(heapBefore);
    state.counters["taken"] = static_cast<double>(taken);
  }
}
BENCHMARK(BM_ResidentOverDispatches)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace yxbench

BENCHMARK_MAIN();
