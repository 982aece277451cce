// The schedule perturbation's pauses on Windows (platform/schedule_perturbation.h). Sleep counts
// whole milliseconds of the system's timer, far coarser than the pauses asked for, so a short
// pause gives the processor away until its time is up instead.
#include "platform/schedule_perturbation.h"

#include <windows.h>

#include <chrono>

namespace yxplatform {

void ScheduleYield() noexcept { SwitchToThread(); }

void ScheduleSleepMicroseconds(uint32_t microseconds) noexcept {
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  while (std::chrono::steady_clock::now() < end) SwitchToThread();
}

}  // namespace yxplatform
