// The schedule perturbation's pauses on POSIX systems (platform/schedule_perturbation.h).
#include "platform/schedule_perturbation.h"

#include <sched.h>
#include <time.h>

namespace yxplatform {

void ScheduleYield() noexcept { sched_yield(); }

void ScheduleSleepMicroseconds(uint32_t microseconds) noexcept {
  timespec pause{};
  pause.tv_sec = static_cast<time_t>(microseconds / 1000000u);
  pause.tv_nsec = static_cast<long>(microseconds % 1000000u) * 1000L;
  nanosleep(&pause, nullptr);
}

}  // namespace yxplatform
