// Schedule perturbation for test builds: at the points where threads meet (a lock taken and
// left, an event set and waited for, a condition variable notified and waited on, a thread
// started), a seeded choice to go on, to yield, or to sleep briefly, so that interleavings the
// scheduler seldom makes come up in tests and fuzzing.
//
// On when the environment variable YX_PERTURB_SEED holds a decimal number, the seed; off when it
// is unset or empty. The variable is read at the first point any thread reaches. A script that
// wants a fresh seed draws and prints it itself (scripts/fuzz.sh); whoever reports a failure
// prints the seed (SchedulePerturbationSeed), so that a failing run can be repeated with it. The
// perturbation itself prints nothing, so that the outputs of programs run with it (which tests
// read) are what they would be without it.
// Each thread draws its choices from a stream of its own, derived from the seed, the salt of
// ReseedSchedulePerturbation and the order in which threads first reached a point: the same
// seed gives the same choices, not the same interleaving, so a replay runs a few times over.
//
// Off, every point costs one relaxed atomic load. The module we ship has no points at all: the
// whole seam exists only in the seams variant of the platform layer (YX_TEST_SEAMS; its sources
// are left out of the shipped variant); otherwise PerturbSchedule is an empty inline function
// and the rest is not declared.
//
// Called by the backends (platform/posix/, platform/win32/) at their meeting points; any thread.
// The state is per copy of the platform layer (on Windows each DLL and program has one); every
// copy reads the same variable. Nothing here takes a lock or allocates.
#pragma once

#include <cstdint>

#include "platform/export.h"

#if defined(YX_TEST_SEAMS)
#include <atomic>
#include <optional>
#endif

namespace yxplatform {

// Where a thread is when it meets the others. The choices do not depend on the point; a report
// names it.
enum class SchedulePoint : uint8_t {
  kLockAcquire,     // about to take a Mutex or RecursiveLock
  kLockReleased,    // has just left it
  kEventSet,        // about to set a ManualResetEvent
  kEventWait,       // about to wait for one
  kNotify,          // about to notify a ConditionVariable
  kWaited,          // back from a ConditionVariable's wait, holding its mutex
  kThreadStarted,   // the starter, right after the new thread exists
  kThreadBegins,    // the new thread, before its procedure
};

#if defined(YX_TEST_SEAMS)

namespace schedule_detail {
// 0: the variable not read yet; kOff; kOn; kHooked: no seeded choices, but a hook is set.
inline constexpr uint32_t kOff = 1;
inline constexpr uint32_t kOn = 2;
inline constexpr uint32_t kHooked = 3;
YX_PLATFORM_API extern std::atomic<uint32_t> state;
YX_PLATFORM_API void Perturb(SchedulePoint point) noexcept;
}  // namespace schedule_detail

inline void PerturbSchedule(SchedulePoint point) noexcept {
  if (schedule_detail::state.load(std::memory_order_relaxed) == schedule_detail::kOff) return;
  schedule_detail::Perturb(point);
}

// The seed in force; nullopt while the perturbation is off.
YX_PLATFORM_API std::optional<uint64_t> SchedulePerturbationSeed();
// Starts new streams for every thread, derived from the seed and `salt` (a fuzz target passes a
// hash of its input, so that an input and a seed make one sequence of choices). Nothing while off.
YX_PLATFORM_API void ReseedSchedulePerturbation(uint64_t salt);
// For tests of the perturbation itself: on with `seed`, or off with nullopt, whatever the
// variable says.
YX_PLATFORM_API void SetSchedulePerturbation(std::optional<uint64_t> seed);
// For tests that need one thread held at a meeting point: `hook` runs at every point any thread
// of this copy of the layer reaches (before the seeded choice, if any), until it is set back to
// null. It runs wherever the point is, a lock about to be taken or just left included: it must
// not take a lock of the layer's, and it may block only what it means to.
using SchedulePointHook = void (*)(SchedulePoint point);
YX_PLATFORM_API void SetSchedulePointHook(SchedulePointHook hook);

// For the backends: pauses the calling thread, by the system's means.
void ScheduleYield() noexcept;
void ScheduleSleepMicroseconds(uint32_t microseconds) noexcept;

#else

inline void PerturbSchedule(SchedulePoint) noexcept {}

#endif

}  // namespace yxplatform
