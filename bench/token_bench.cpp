// The access token registry through the service: IssueAccessToken for a user and holder that
// already have the token, IssueAccessToken making a new user's token, and CheckAccessToken of a
// valid token.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "plugin/yx_prop.h"

namespace yxbench {
namespace {

void BM_IssueAccessTokenKnown(benchmark::State& state) {
  BenchHost host;
  CYXProp& service = host.Service();
  std::string token;
  // Issued once before the loop, so that each timed call repeats a user and holder already
  // registered.
  service.IssueAccessToken("bob@example.com", "module.chat", &token);
  for (auto _ : state) {
    benchmark::DoNotOptimize(service.IssueAccessToken("bob@example.com", "module.chat", &token));
  }
}
BENCHMARK(BM_IssueAccessTokenKnown);

constexpr size_t kNewUsers = 100000;

void BM_IssueAccessTokenNewUser(benchmark::State& state) {
  BenchHost host;
  CYXProp& service = host.Service();
  std::vector<std::string> users(kNewUsers);
  // Built before the loop to keep string formatting out of the timing.
  for (size_t i = 0; i < users.size(); ++i) users[i] = "user" + std::to_string(i) + "@example.com";
  std::string token;
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        service.IssueAccessToken(users[next++].c_str(), "module.chat", &token));
  }
}
// The count must not exceed users.size(), as each iteration takes the next element unchecked; it
// also keeps each name new to the service.
BENCHMARK(BM_IssueAccessTokenNewUser)->Iterations(kNewUsers);

void BM_CheckAccessToken(benchmark::State& state) {
  BenchHost host;
  CYXProp& service = host.Service();
  std::string token;
  service.IssueAccessToken("bob@example.com", "module.chat", &token);
  for (int i = 0; i < 8; ++i) {
    // A separate string, so that token still holds the one issued to module.chat.
    std::string other;
    service.IssueAccessToken("bob@example.com", ("module." + std::to_string(i)).c_str(), &other);
  }
  // Checked under another domain than the one it was issued for, with the same name before the @;
  // a result other than 0 skips the benchmark, so refusals are not timed.
  if (service.CheckAccessToken("bob@other.org", "module.chat", &token) != 0) {
    state.SkipWithError("the token did not check");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(service.CheckAccessToken("bob@other.org", "module.chat", &token));
  }
}
BENCHMARK(BM_CheckAccessToken);

}  // namespace
}  // namespace yxbench

BENCHMARK_MAIN();
