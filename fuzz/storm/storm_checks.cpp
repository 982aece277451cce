/*
 * Tracks the calls each thread has under way and ends the process with a report when an invariant
 * breaks. A CallWatch pushes an entry into its thread's slot on construction and pops it on
 * destruction, where it also checks the time taken. The watchdog polls the same slots for calls
 * that have not come back, and HostCallState reads them for a host thread's innermost call. Slots
 * are atomics shared without a lock; only the program text has a mutex. Violation and the watchdog
 * both pass through one flag, so a single thread reports and aborts.
 */
#include "fuzz/storm/storm_checks.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/schedule_perturbation.h"
#include "platform/thread_census.h"

// Weak, so the address is null when no sanitizer runtime is linked in; PrintStack tests it before
// calling.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace storm {
namespace {

constexpr int kSlots = 64;
constexpr int kDepth = 4;

// Belongs to one thread while tid is nonzero; zero marks it free. The owner writes the entries and
// other threads read them. depth may exceed kDepth: deeper calls are counted but not recorded, so
// every reader must cap its index.
struct Slot {
  std::atomic<long> tid{0};
  std::atomic<const char*> name{nullptr};
  // The calls under way, innermost last.
  std::atomic<int> depth{0};
  std::atomic<const char*> what[kDepth];
  std::atomic<int64_t> startNs[kDepth];
  std::atomic<int64_t> boundMs[kDepth];
  std::atomic<uint64_t> serial[kDepth];
  std::atomic<bool> mayWait[kDepth];
};

Slot slots[kSlots];
// Slot index for each host thread, or -1 while none is registered.
std::atomic<int> hostSlot[3] = {-1, -1, -1};
std::atomic<uint64_t> serials{0};
std::mutex programMutex;
std::string programText;
std::atomic<bool> reporting{false};
std::atomic<int> stackPrinted{0};

// A thread's slot is given back when it ends, so that the threads of many runs fit.
struct SlotHolder {
  int index = -1;
  ~SlotHolder();
};
thread_local SlotHolder mySlotHolder;

long Tid() { return static_cast<long>(syscall(SYS_gettid)); }

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Claims the first free slot by swapping its tid from 0 to this thread's, so two threads cannot
// take the same one. The index is then cached for the thread's life. With all 64 slots taken it
// returns -1, and the next call tries again.
int SlotOfThisThread() {
  if (mySlotHolder.index >= 0) return mySlotHolder.index;
  const long tid = Tid();
  for (int i = 0; i < kSlots; ++i) {
    long expected = 0;
    if (slots[i].tid.compare_exchange_strong(expected, tid)) {
      slots[i].depth.store(0);
      slots[i].name.store(nullptr);
      mySlotHolder.index = i;
      return i;
    }
  }
  return -1;
}

SlotHolder::~SlotHolder() {
  if (index < 0) return;
  // Depth is cleared before tid: once tid is 0 a new thread may claim the slot, and a later reset
  // would wipe out its calls.
  slots[index].depth.store(0);
  slots[index].tid.store(0);
}

const char* RoleName() {
  switch (yxplatform::CurrentThreadRole()) {
    case yxplatform::ThreadRole::kWorker: return "module worker";
    case yxplatform::ThreadRole::kRefresh: return "module refresh";
    default: return "other";
  }
}

void PrintStack() {
  if (__sanitizer_print_stack_trace != nullptr) {
    __sanitizer_print_stack_trace();
    return;
  }
  void* frames[64];
  const int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, 2);
}

void PrintCalls() {
  const int64_t now = NowNs();
  for (Slot& slot : slots) {
    const long tid = slot.tid.load();
    if (tid == 0) continue;
    const int depth = slot.depth.load();
    if (depth == 0) continue;
    const char* name = slot.name.load();
    std::fprintf(stderr, "  thread %ld (%s):", tid, name ? name : "unnamed");
    // At depth 6 this prints the four outermost calls, the only ones with entries.
    for (int d = 0; d < depth && d < kDepth; ++d) {
      std::fprintf(stderr, " %s for %lld ms (may take %lld ms);", slot.what[d].load(),
                   static_cast<long long>((now - slot.startNs[d].load()) / 1000000),
                   static_cast<long long>(slot.boundMs[d].load()));
    }
    std::fputs("\n", stderr);
  }
}

// With YX_STORM_REPORTS naming a folder, the rest of the process's standard error (the report,
// and whatever the fuzzer prints as the process ends) goes to a file of its own there as well
// as nowhere else: a long run in libFuzzer's fork mode keeps only the crashing input otherwise.
void SendReportToItsFile() {
  const char* folder = std::getenv("YX_STORM_REPORTS");
  if (folder == nullptr || *folder == '\0') return;
  const std::string path = std::string(folder) + "/report-" + std::to_string(getpid()) + "-" +
                           std::to_string(NowNs()) + ".txt";
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // When the file cannot be opened, the report stays on the old standard error.
  if (file < 0) return;
  dup2(file, 2);
  close(file);
}

void PrintHeader(const char* invariant, const std::string& detail) {
  // Comes first, so that the header lands in the file too.
  SendReportToItsFile();
  std::fprintf(stderr, "\n==== api storm: invariant broken: %s\n     %s\n", invariant,
               detail.c_str());
  if (const auto seed = yxplatform::SchedulePerturbationSeed()) {
    std::fprintf(stderr, "     schedule perturbation: YX_PERTURB_SEED=%llu\n",
                 static_cast<unsigned long long>(*seed));
  } else {
    std::fputs("     schedule perturbation: off\n", stderr);
  }
  {
    std::lock_guard<std::mutex> guard(programMutex);
    std::fprintf(stderr, "---- program\n%s", programText.c_str());
  }
  std::fputs("---- calls under way\n", stderr);
  PrintCalls();
}

// Every other thread prints its own stack when it gets this signal.
int StackSignal() { return SIGRTMIN + 5; }

void OnStackSignal(int) {
  // Reads the cached index directly, so that an interrupted thread without a slot does not claim
  // one here; its role then stands in for the name.
  const int slot = mySlotHolder.index;
  const char* name = slot >= 0 ? slots[slot].name.load() : nullptr;
  std::fprintf(stderr, "---- thread %ld (%s)\n", Tid(), name ? name : RoleName());
  PrintStack();
  // Raised only after the stack is out, which lets PrintEveryStack move on to the next thread.
  stackPrinted.fetch_add(1);
}

void PrintEveryStack() {
  struct sigaction action {};
  action.sa_handler = &OnStackSignal;
  sigaction(StackSignal(), &action, nullptr);
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return;
  const long me = Tid();
  while (dirent* entry = readdir(tasks)) {
    const long tid = std::strtol(entry->d_name, nullptr, 10);
    // The entries "." and ".." parse as 0 and are skipped here.
    if (tid <= 0 || tid == me) continue;
    const int before = stackPrinted.load();
    syscall(SYS_tgkill, getpid(), tid, StackSignal());
    // Threads are signalled one at a time so that their stacks do not mix. A thread that does not
    // answer is passed over after 200 sleeps of 10 ms, about 2 seconds.
    for (int i = 0; i < 200 && stackPrinted.load() == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  closedir(tasks);
}

void Watch() {
  NameThisThread("watchdog");
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int64_t now = NowNs();
    for (Slot& slot : slots) {
      if (slot.tid.load() == 0) continue;
      const int depth = slot.depth.load();
      for (int d = 0; d < depth && d < kDepth; ++d) {
        const int64_t ranMs = (now - slot.startNs[d].load()) / 1000000;
        // Allows kStuck beyond the bound, because a call that is merely late is reported by its
        // own CallWatch when it returns; this catches the ones that do not return.
        if (ranMs <= slot.boundMs[d].load() + kStuck.count()) continue;
        // Another thread is already reporting and will abort, so the watchdog just ends.
        if (reporting.exchange(true)) return;
        PrintHeader("every operation returns within its documented wait",
                    std::string("stuck: ") + slot.what[d].load() + " has run " +
                        std::to_string(ranMs) + " ms");
        std::fputs("---- stacks of every thread\n", stderr);
        PrintEveryStack();
        std::abort();
      }
    }
  }
}

}  // namespace

std::chrono::milliseconds Bound(Wait wait) {
  switch (wait) {
    case Wait::kLookup: return kLookupWait + kSlack;
    case Wait::kCallBack: return kListenerLongest + kSlack;
    default: return kSlack;
  }
}

// Keeps the pointer, not a copy, so the text must outlive its use in reports.
void NameThisThread(const char* name) {
  const int slot = SlotOfThisThread();
  if (slot >= 0) slots[slot].name.store(name);
}

// Must run on the host thread itself, since it registers the caller's slot; host must be 0 to 2.
void SetHostThreadIndex(int host) { hostSlot[host].store(SlotOfThisThread()); }
void ClearHostThreadIndex(int host) { hostSlot[host].store(-1); }

// Returns a default state when the host is unregistered, has no call under way or is nested deeper
// than kDepth. Otherwise it describes the innermost call: at depth 2, entry 1.
CallState HostCallState(int host) {
  CallState state;
  const int index = hostSlot[host].load();
  if (index < 0) return state;
  Slot& slot = slots[index];
  const int depth = slot.depth.load();
  if (depth <= 0 || depth > kDepth) return state;
  state.what = slot.what[depth - 1].load();
  state.serial = slot.serial[depth - 1].load();
  state.mayWaitForCallBack = slot.mayWait[depth - 1].load();
  state.ranFor = std::chrono::milliseconds((NowNs() - slot.startNs[depth - 1].load()) / 1000000);
  return state;
}

CallWatch::CallWatch(const char* what, Wait wait, int)
    : index_(SlotOfThisThread()), start_(std::chrono::steady_clock::now()), what_(what),
      wait_(wait) {
  if (index_ < 0) return;
  Slot& slot = slots[index_];
  const int depth = slot.depth.load();
  if (depth < kDepth) {
    slot.what[depth].store(what);
    slot.startNs[depth].store(NowNs());
    slot.boundMs[depth].store(Bound(wait).count());
    // Serials start at 1 and differ for each recorded call, so two calls of the same name can be
    // told apart.
    slot.serial[depth].store(serials.fetch_add(1) + 1);
    slot.mayWait[depth].store(wait != Wait::kNone);
  }
  // Raised after the entry is filled, so a reader that sees the new depth finds the entry
  // complete. It is raised past kDepth as well, to match the destructor's decrement.
  slot.depth.store(depth + 1);
}

CallWatch::~CallWatch() {
  const auto took = std::chrono::steady_clock::now() - start_;
  // Popped before the check, so a late call is not also listed as under way. The check uses the
  // object's own start time and therefore works without a slot.
  if (index_ >= 0) slots[index_].depth.fetch_sub(1);
  if (took > Bound(wait_)) {
    Violation("every operation returns within its documented wait",
              std::string(what_) + " took " +
                  std::to_string(
                      std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                  " ms, more than its " + std::to_string(Bound(wait_).count()) + " ms");
  }
}

// Does not return: the first caller aborts the process and later callers sleep until it does.
void Violation(const char* invariant, const std::string& detail) {
  if (reporting.exchange(true)) {
    // Another thread reports already; it ends the process.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  PrintHeader(invariant, detail);
  std::fputs("---- stack of the thread that saw it\n", stderr);
  PrintStack();
  std::abort();
}

void SetProgramText(std::string text) {
  std::lock_guard<std::mutex> guard(programMutex);
  programText = std::move(text);
}

void StartWatchdog() {
  static std::once_flag once;
  std::call_once(once, [] { std::thread(&Watch).detach(); });
}

}  // namespace storm
