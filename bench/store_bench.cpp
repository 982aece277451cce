// The property store: a refresh of an ACL document of 5,000 values beside a bare Expat parse of
// the document; GetAclValue and GetCorpValue on fresh data; GetAclValue when "interval_time" is
// 0 (a reload at every query) beside the bare parse; and the latency of GetAclValue while
// another thread runs refreshes of the document back to back, beside the same queries with the
// refreshes paused.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "bench/acl_documents.h"
#include "bench/bench_host.h"
#include "bench/samples.h"
#include "platform/code_page.h"
#include "plugin/yx_prop.h"

namespace yxbench {
namespace {

constexpr size_t kValues = 5000;
constexpr int32_t kBufferUnits = 64;

// A service whose store holds `document` loaded.
void LoadDocument(BenchHost& host, const std::string& document) {
  host.Service().AclStore().SetXmlText(yxplatform::Utf8ToWide(document));
  host.Service().Refresh().RunAclUpdate();
}

void BM_AclRefresh(benchmark::State& state) {
  BenchHost host;
  const std::string document = AclDocument(static_cast<size_t>(state.range(0)));
  LoadDocument(host, document);
  CYXProp& service = host.Service();
  BareParser bare;
  Samples subject;
  Samples baseline;
  for (auto _ : state) {
    const int64_t start = NowNs();
    benchmark::DoNotOptimize(bare.Parse(document));
    const int64_t middle = NowNs();
    service.Refresh().RunAclUpdate();
    const int64_t end = NowNs();
    baseline.Add(static_cast<double>(middle - start));
    subject.Add(static_cast<double>(end - middle));
    state.SetIterationTime(static_cast<double>(end - middle) * 1e-9);
  }
  state.counters["bytes"] = static_cast<double>(document.size());
  ReportPair(state, subject, baseline, false);
}
BENCHMARK(BM_AclRefresh)->Arg(kValues)->UseManualTime()->MinTime(1.0);

constexpr int kQueryBatch = 256;

template <bool kCorp>
void BM_FreshValue(benchmark::State& state) {
  BenchHost host;
  LoadDocument(host, AclDocument(kValues));
  CYXProp& service = host.Service();
  const std::u16string key = kCorp ? MiddleCorpKey(kValues) : MiddleAclKey(kValues);
  char16_t buffer[kBufferUnits];
  auto query = [&] {
    return kCorp ? service.GetCorpValue(0, key.c_str(), buffer, kBufferUnits)
                 : service.GetAclValue(0, key.c_str(), buffer, kBufferUnits);
  };
  if (query() <= 0) {
    state.SkipWithError("the key was not found");
    return;
  }
  Samples subject;
  for (auto _ : state) {
    const int64_t start = NowNs();
    for (int i = 0; i < kQueryBatch; ++i) benchmark::DoNotOptimize(query());
    const int64_t end = NowNs();
    subject.Add(static_cast<double>(end - start) / kQueryBatch);
    state.SetIterationTime(static_cast<double>(end - start) * 1e-9);
  }
  state.SetItemsProcessed(state.iterations() * kQueryBatch);
  ReportSingle(state, subject, false);
}
BENCHMARK(BM_FreshValue<false>)->Name("BM_GetAclValueFresh")->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_FreshValue<true>)->Name("BM_GetCorpValueFresh")->UseManualTime()->MinTime(0.5);

void BM_GetAclValueReloading(benchmark::State& state) {
  BenchHost host;
  const std::string document = AclDocument(kValues, "0");
  LoadDocument(host, document);
  CYXProp& service = host.Service();
  const std::u16string key = MiddleAclKey(kValues);
  char16_t buffer[kBufferUnits];
  BareParser bare;
  Samples subject;
  Samples baseline;
  for (auto _ : state) {
    const int64_t start = NowNs();
    benchmark::DoNotOptimize(bare.Parse(document));
    const int64_t middle = NowNs();
    benchmark::DoNotOptimize(service.GetAclValue(0, key.c_str(), buffer, kBufferUnits));
    const int64_t end = NowNs();
    baseline.Add(static_cast<double>(middle - start));
    subject.Add(static_cast<double>(end - middle));
    state.SetIterationTime(static_cast<double>(end - middle) * 1e-9);
  }
  ReportPair(state, subject, baseline, false);
}
BENCHMARK(BM_GetAclValueReloading)->UseManualTime()->MinTime(1.0);

// Runs the service's refresh back to back on a thread of its own while active.
class Refresher {
 public:
  explicit Refresher(CYXProp& service) : service_(service), thread_([this] { Run(); }) {}
  ~Refresher() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // Starts the refreshes, or stops them and waits until the one in progress has ended, so that
  // a paused phase is not measured beside the tail of a refresh.
  void SetActive(bool active) {
    std::unique_lock<std::mutex> lock(mutex_);
    active_ = active;
    changed_.notify_all();
    if (!active) changed_.wait(lock, [this] { return !refreshing_; });
  }
  uint64_t Refreshes() const { return refreshes_.load(); }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || active_; });
      if (stop_) return;
      refreshing_ = true;
      lock.unlock();
      service_.Refresh().RunAclUpdate();
      refreshes_.fetch_add(1);
      lock.lock();
      refreshing_ = false;
      changed_.notify_all();
    }
  }

  CYXProp& service_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool active_ = false;
  bool refreshing_ = false;
  bool stop_ = false;
  std::atomic<uint64_t> refreshes_{0};
  std::thread thread_;
};

// Each iteration: a phase of queries while the refreshes run, long enough that two refreshes end
// in it (so at least one whole refresh, its swap included, falls inside), then as many queries
// with the refreshes paused.
constexpr uint64_t kRefreshesPerPhase = 2;

void BM_GetAclValueDuringRefreshes(benchmark::State& state) {
  BenchHost host;
  LoadDocument(host, AclDocument(kValues));
  CYXProp& service = host.Service();
  const std::u16string key = MiddleAclKey(kValues);
  char16_t buffer[kBufferUnits];
  Refresher refresher(service);
  Samples subject;
  Samples baseline;
  auto query = [&](Samples& samples) {
    const int64_t start = NowNs();
    benchmark::DoNotOptimize(service.GetAclValue(0, key.c_str(), buffer, kBufferUnits));
    samples.Add(static_cast<double>(NowNs() - start));
  };
  for (auto _ : state) {
    const uint64_t until = refresher.Refreshes() + kRefreshesPerPhase;
    refresher.SetActive(true);
    const int64_t start = NowNs();
    size_t queries = 0;
    for (; refresher.Refreshes() < until; ++queries) query(subject);
    const int64_t end = NowNs();
    refresher.SetActive(false);
    for (size_t i = 0; i < queries; ++i) query(baseline);
    state.SetIterationTime(static_cast<double>(end - start) * 1e-9);
  }
  state.counters["refreshes"] = static_cast<double>(refresher.Refreshes());
  ReportPair(state, subject, baseline, true);
}
BENCHMARK(BM_GetAclValueDuringRefreshes)->UseManualTime()->MinTime(0.5);

}  // namespace
}  // namespace yxbench

BENCHMARK_MAIN();
