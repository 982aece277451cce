#include "platform/clock.h"

#include <windows.h>

#include <ctime>

#include "platform/process_state.h"

namespace yxplatform {

uint32_t TickCount() { return GetTickCount(); }

int64_t Time64() {
  return static_cast<int64_t>(_time64(nullptr)) +
         ProcessState().secondsOffset.load(std::memory_order_relaxed);
}

void MoveSecondsClock(int64_t seconds) {
  ProcessState().secondsOffset.fetch_add(seconds, std::memory_order_relaxed);
}

void ResetSecondsClock() { ProcessState().secondsOffset.store(0, std::memory_order_relaxed); }

void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace yxplatform
