/*
 * Stateless reads of the standard clocks: ticks come from the steady clock, so setting the system
 * time does not move them.
 */
#include "platform/clock.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/system_seconds.h"

namespace yxplatform {

uint32_t TickCount() {
  const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count();
  // Unsigned subtraction of two ticks survives the wrap: 5 - 0xFFFFFFFB is 10.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

int64_t SystemSeconds() {
  // Floor rounds down before 1970 too: -0.5 s gives -1, where duration_cast would give 0.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return static_cast<int64_t>(now.time_since_epoch().count());
}

void SleepMs(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace yxplatform
