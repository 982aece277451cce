#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/process_state.h"

namespace yxplatform {

uint32_t TickCount() {
  const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count();
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

int64_t Time64() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return static_cast<int64_t>(now.time_since_epoch().count()) +
         ProcessState().secondsOffset.load(std::memory_order_relaxed);
}

void MoveSecondsClock(int64_t seconds) {
  ProcessState().secondsOffset.fetch_add(seconds, std::memory_order_relaxed);
}

void ResetSecondsClock() { ProcessState().secondsOffset.store(0, std::memory_order_relaxed); }

void SleepMs(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace yxplatform
