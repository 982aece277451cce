// yxprop_e2e_roundtrip: the full task path against a real XMPP server, as a benchmark (nothing
// is asserted). An IQ task's Send → the channel's stanza → the server → OnQueryInfo on the
// channel's thread → MatchAnswer → the worker → the listener's code 2, timed per task; and the
// sign-in of a channel. Run by scripts/e2e-bench.sh against the bundled server.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "harness/xmpp_account.h"

namespace {

using Clock = std::chrono::steady_clock;

class AnswerWaiter final : public IIQTaskEvent {
 public:
  int32_t OnIQTaskEvent(int32_t code, const char*, int32_t) override {
    if (code != 2) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    answered_ = true;
    changed_.notify_all();
    return 0;
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool got = changed_.wait_for(lock, std::chrono::seconds(5), [&] { return answered_; });
    answered_ = false;
    return got;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answered_ = false;
};

class NullSink final : public IIQueryInfoEvent {
 public:
  int32_t OnQueryInfo(int32_t, const char*, int32_t, void*) override { return 1; }
};

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

void Report(const char* what, const std::vector<double>& ms) {
  std::printf("%-34s n=%-5zu p50 %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms\n", what,
              ms.size(), Percentile(ms, 0.5), Percentile(ms, 0.9), Percentile(ms, 0.99),
              *std::max_element(ms.begin(), ms.end()));
}

// CPU time of the whole process so far, in milliseconds.
double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// `count` ping tasks one after another through `h`'s module, each timed from Send to the
// listener's code 2 (the first 200 warm up); empty when one is not answered.
std::vector<double> RoundTrips(yxharness::Harness& h, const char* to, int count) {
  IYXProp* service = h.Service();
  AnswerWaiter waiter;
  const StringMap none;
  std::vector<double> ms;
  for (int i = 0; i < count + 200; ++i) {
    IYXIQTask* task = nullptr;
    if (service->CreateIQTask(&task) != 0 || task == nullptr) return {};
    task->SetListener(&waiter);
    task->SetTo(to);
    task->SetQuery("get", "urn:xmpp:ping", &none, &none);
    const Clock::time_point start = Clock::now();
    if (task->Send() != 0 || !waiter.Wait()) {
      std::fprintf(stderr, "task %d unanswered\n", i);
      return {};
    }
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    task->Finish();
    if (i >= 200) ms.push_back(took);
  }
  return ms;
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  const char* address = std::getenv("YXPROP_E2E_SERVER");
  const char* domain = std::getenv("YXPROP_E2E_DOMAIN");
  const char* password = std::getenv("YXPROP_E2E_PASSWORD");
  const std::optional<yxharness::ServerAddress> server =
      address != nullptr ? yxharness::ParseServerAddress(address) : std::nullopt;
  if (!server || domain == nullptr || password == nullptr) {
    std::fprintf(stderr, "no server: run through scripts/e2e-bench.sh\n");
    return 2;
  }
  const int tasks = std::getenv("E2E_BENCH_TASKS") ? std::atoi(std::getenv("E2E_BENCH_TASKS")) : 5000;
  yxharness::XmppAccount account;
  account.host = server->host;
  account.port = server->port;
  account.jid = std::string("alice@") + domain;
  account.password = password;
  account.resource = "yxbench-" + std::to_string(getpid());

  // Sign-ins, one at a time: connect, authenticate, bind, until the link is up.
  std::vector<double> logins;
  for (int i = 0; i < 50; ++i) {
    yxharness::ServerRules rules;
    yxharness::Timeline timeline;
    yxharness::PointerLabels labels;
    NullSink sink;
    const Clock::time_point start = Clock::now();
    yxharness::QueryChannel channel(1, &sink, rules, timeline, labels,
                                    yxharness::MakeXmppLink(account, timeline));
    if (!channel.Link()->WaitUntilUp(std::chrono::seconds(5))) {
      std::fprintf(stderr, "sign-in failed\n");
      return 1;
    }
    logins.push_back(MsSince(start));
    channel.Close();
  }

  std::vector<double> real;
  double idleCpuMs = 0;
  {
    yxharness::Harness h;
    h.UseXmppServer(account);
    if (!h.Load(YXPROP_MODULE_PATH)) {
      std::fprintf(stderr, "%s\n", h.LoadError().c_str());
      return 1;
    }
    h.Startup();
    if (h.Service() == nullptr || h.Channel() == nullptr) return 1;
    h.Records().WaitFor(yxharness::KindWith("core.FireEvent", {{"event", "127"}}));
    // What the idle channel costs: the process's CPU time over two quiet seconds.
    const double before = CpuMs();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    idleCpuMs = (CpuMs() - before) / 2;
    real = RoundTrips(h, domain, tasks);
    h.Shutdown();
  }
  // The baseline: the same path with the harness playing the server on its own thread.
  std::vector<double> scripted;
  {
    yxharness::Harness h;
    if (!h.Load(YXPROP_MODULE_PATH)) return 1;
    h.Startup();
    h.Server().AnswerQuery("urn:xmpp:ping", yxharness::ResultStanza("", "result"));
    scripted = RoundTrips(h, "", tasks);
    h.Shutdown();
  }
  if (real.empty() || scripted.empty()) return 1;
  Report("sign-in (connect to bound)", logins);
  Report("task Send -> listener, real server", real);
  Report("task Send -> listener, scripted", scripted);
  std::printf("idle channel: %.2f ms CPU per second\n", idleCpuMs);
  return 0;
}
