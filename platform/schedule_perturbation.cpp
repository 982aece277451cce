// The choices of the schedule perturbation, shared by every backend; the backends pause.
#include "platform/schedule_perturbation.h"

#include <cstdlib>

namespace yxplatform {

namespace schedule_detail {
constinit std::atomic<uint32_t> state{0};
}  // namespace schedule_detail

namespace {

using schedule_detail::kOff;
using schedule_detail::kOn;

constinit std::atomic<uint64_t> seed{0};
constinit std::atomic<SchedulePointHook> hook{nullptr};
// Raised by every reseed; a thread whose stream belongs to an older epoch derives a new one.
constinit std::atomic<uint64_t> epoch{1};
constinit std::atomic<uint64_t> salt{0};
// The order in which threads first reach a point within an epoch.
constinit std::atomic<uint64_t> arrivals{0};

// Plain values only: nothing kept per thread may have a destructor (docs/architecture.md).
constinit thread_local uint64_t stream = 0;
constinit thread_local uint64_t streamEpoch = 0;

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint64_t Next() {
  const uint64_t now = epoch.load(std::memory_order_acquire);
  if (streamEpoch != now) {
    streamEpoch = now;
    const uint64_t arrival = arrivals.fetch_add(1, std::memory_order_relaxed);
    stream = Mix(seed.load(std::memory_order_relaxed) ^ Mix(salt.load(std::memory_order_relaxed)) ^
                 Mix(arrival + 1));
  }
  stream = Mix(stream);
  return stream;
}

// Reads YX_PERTURB_SEED: a number, or nothing (off). Threads that race here decide alike. Nothing
// is printed: whoever set the variable knows the seed, and programs' outputs (which tests read)
// stay what they would be without it.
void ReadVariable() {
  const char* text = std::getenv("YX_PERTURB_SEED");
  uint32_t decided = kOff;
  if (text != nullptr && *text != '\0') {
    seed.store(std::strtoull(text, nullptr, 10), std::memory_order_relaxed);
    decided = kOn;
  }
  uint32_t expected = 0;
  schedule_detail::state.compare_exchange_strong(expected, decided);
}

}  // namespace

namespace schedule_detail {

// Most points go on at once; about one in sixteen yields, one in a hundred and twenty-eight
// sleeps up to 200 microseconds and one in five hundred up to 1 ms: enough to open the windows
// between a check and its use many times a run, few enough that a run stays short.
void Perturb(SchedulePoint point) noexcept {
  if (state.load(std::memory_order_acquire) == 0) ReadVariable();
  if (const SchedulePointHook held = hook.load(std::memory_order_acquire)) held(point);
  if (state.load(std::memory_order_relaxed) != kOn) return;
  const uint64_t choice = Next();
  const uint32_t roll = static_cast<uint32_t>(choice % 1024);
  const uint32_t amount = static_cast<uint32_t>(choice >> 40);
  if (roll < 64) {
    ScheduleYield();
  } else if (roll < 72) {
    ScheduleSleepMicroseconds(10 + amount % 190);
  } else if (roll < 74) {
    ScheduleSleepMicroseconds(200 + amount % 800);
  }
}

}  // namespace schedule_detail

std::optional<uint64_t> SchedulePerturbationSeed() {
  if (schedule_detail::state.load(std::memory_order_acquire) == 0) ReadVariable();
  if (schedule_detail::state.load(std::memory_order_acquire) != kOn) return std::nullopt;
  return seed.load(std::memory_order_relaxed);
}

void ReseedSchedulePerturbation(uint64_t newSalt) {
  salt.store(newSalt, std::memory_order_relaxed);
  arrivals.store(0, std::memory_order_relaxed);
  epoch.fetch_add(1, std::memory_order_acq_rel);
}

void SetSchedulePointHook(SchedulePointHook newHook) {
  if (schedule_detail::state.load(std::memory_order_acquire) == 0) ReadVariable();
  hook.store(newHook, std::memory_order_release);
  // Off, the points return before they reach the hook: a hook makes them go on to it.
  uint32_t expected = newHook ? kOff : schedule_detail::kHooked;
  schedule_detail::state.compare_exchange_strong(expected,
                                                 newHook ? schedule_detail::kHooked : kOff);
}

void SetSchedulePerturbation(std::optional<uint64_t> newSeed) {
  if (newSeed) seed.store(*newSeed, std::memory_order_relaxed);
  arrivals.store(0, std::memory_order_relaxed);
  epoch.fetch_add(1, std::memory_order_acq_rel);
  schedule_detail::state.store(newSeed ? kOn : kOff, std::memory_order_release);
}

}  // namespace yxplatform
