#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace yxplatform {

namespace {

std::atomic<int64_t> secondsOffset{0};
// The system clock's second at which the clock was frozen; kRunning while it runs.
constexpr int64_t kRunning = INT64_MIN;
std::atomic<int64_t> frozenAt{kRunning};

int64_t SystemSeconds() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return static_cast<int64_t>(now.time_since_epoch().count());
}

}  // namespace

uint32_t TickCount() {
  const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count();
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

int64_t Time64() {
  const int64_t frozen = frozenAt.load(std::memory_order_acquire);
  const int64_t base = frozen == kRunning ? SystemSeconds() : frozen;
  return base + secondsOffset.load(std::memory_order_relaxed);
}

void MoveSecondsClock(int64_t seconds) {
  secondsOffset.fetch_add(seconds, std::memory_order_relaxed);
}

void ResetSecondsClock() { secondsOffset.store(0, std::memory_order_relaxed); }

void FreezeSecondsClock() {
  int64_t expected = kRunning;
  frozenAt.compare_exchange_strong(expected, SystemSeconds(), std::memory_order_acq_rel);
}

void ThawSecondsClock() {
  const int64_t frozen = frozenAt.load(std::memory_order_acquire);
  if (frozen == kRunning) return;
  // The seconds that passed while frozen are taken off, so the clock goes on without a jump.
  secondsOffset.fetch_sub(SystemSeconds() - frozen, std::memory_order_relaxed);
  frozenAt.store(kRunning, std::memory_order_release);
}

bool SecondsClockFrozen() { return frozenAt.load(std::memory_order_acquire) != kRunning; }

void SleepMs(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace yxplatform
