// The seconds clock of every backend: the system's seconds; in the test variant plus what tests
// set for the whole process (an offset, a frozen second), kept in the process-wide block so that
// the module, the host libraries and the test program read one clock on every system.
#include "platform/clock.h"
#include "platform/system_seconds.h"

#ifdef YX_TEST_SEAMS
#include "platform/process_state.h"
#endif

namespace yxplatform {

#ifndef YX_TEST_SEAMS

int64_t Time64() { return SystemSeconds(); }

#else

namespace {

// The block starts zero-filled: 0 in frozenAt means the clock runs (no real clock reads 1970).
constexpr int64_t kRunning = 0;

}  // namespace

int64_t Time64() {
  ProcessStateBlock& state = ProcessState();
  const int64_t frozen = state.frozenAt.load(std::memory_order_acquire);
  const int64_t base = frozen == kRunning ? SystemSeconds() : frozen;
  return base + state.secondsOffset.load(std::memory_order_relaxed);
}

void MoveSecondsClock(int64_t seconds) {
  ProcessState().secondsOffset.fetch_add(seconds, std::memory_order_relaxed);
}

void ResetSecondsClock() { ProcessState().secondsOffset.store(0, std::memory_order_relaxed); }

void FreezeSecondsClock() {
  int64_t expected = kRunning;
  ProcessState().frozenAt.compare_exchange_strong(expected, SystemSeconds(),
                                                   std::memory_order_acq_rel);
}

void ThawSecondsClock() {
  ProcessStateBlock& state = ProcessState();
  const int64_t frozen = state.frozenAt.load(std::memory_order_acquire);
  if (frozen == kRunning) return;
  // The seconds that passed while frozen are taken off, so the clock goes on without a jump.
  state.secondsOffset.fetch_sub(SystemSeconds() - frozen, std::memory_order_relaxed);
  state.frozenAt.store(kRunning, std::memory_order_release);
}

bool SecondsClockFrozen() {
  return ProcessState().frozenAt.load(std::memory_order_acquire) != kRunning;
}

#endif  // YX_TEST_SEAMS

}  // namespace yxplatform
