// What the API storm holds the module to, and how it says that something broke: a broken
// invariant ends the process with a report (the invariant, what was seen, the program, the
// perturbation seed, what every actor was doing, the stack of the thread that saw it), so that
// libFuzzer keeps the input and a replay shows the same report.
//
// Every call into the module is timed against its documented wait (CallWatch). A watchdog thread
// looks at the calls under way: one that has run far past its wait is a stuck run, and the
// watchdog prints every thread's stack before it ends the process.
//
// With YX_STORM_REPORTS naming a folder, a report goes to a file of its own there instead of
// standard error (for long runs in libFuzzer's fork mode, which keeps no child's output).
//
// Process-wide; any thread. The slots of the calls under way are atomics; the report is printed
// once (a second violation meanwhile waits for the first to end the process).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace storm {

// The documented waits. A lookup waits up to 3000 ms for its answer; Finish, a reply's Send
// (which ends the task as Finish does) and Dll_Shutdown wait for a code 2 call under way, which
// the storm's listeners end within kListenerLongest; nothing else waits. kSlack covers what is not the module's: the host's own slow calls, the
// perturbation's pauses, sanitizers, a loaded machine.
inline constexpr std::chrono::milliseconds kSlack{1500};
inline constexpr std::chrono::milliseconds kLookupWait{3000};
inline constexpr std::chrono::milliseconds kListenerLongest{400};
// A call this long past its wait is stuck: the watchdog reports and ends the run.
inline constexpr std::chrono::milliseconds kStuck{15000};

enum class Wait { kNone, kLookup, kCallBack };

std::chrono::milliseconds Bound(Wait wait);

// Names the calling thread in reports ("t0", "channel", "main", ...). Until a thread names
// itself it is reported by the module's role of it.
void NameThisThread(const char* name);

// Times one call into the module on the calling thread; a call that returns later than its
// wait allows breaks the invariant. Calls nest (a listener's call inside a call).
class CallWatch {
 public:
  CallWatch(const char* what, Wait wait, int slot = -1);
  ~CallWatch();
  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;

 private:
  int index_;
  std::chrono::steady_clock::time_point start_;
  const char* what_;
  Wait wait_;
};

// What the calling thread is inside, for a listener that waits for it: the module call's name,
// a serial that tells two calls apart, and whether its contract lets it wait for a code 2 call.
struct CallState {
  const char* what = nullptr;
  uint64_t serial = 0;
  bool mayWaitForCallBack = false;
  std::chrono::milliseconds ranFor{0};
};
// The innermost call under way on host thread `host` (0..2); `what` null when none.
CallState HostCallState(int host);
void SetHostThreadIndex(int host);
void ClearHostThreadIndex(int host);

// Ends the process with a report.
[[noreturn]] void Violation(const char* invariant, const std::string& detail);

// The program of the input under way, printed in reports.
void SetProgramText(std::string text);

// Starts the watchdog once per process.
void StartWatchdog();

}  // namespace storm
