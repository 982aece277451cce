// One run of the module in the harness, driven by session commands: it keeps the harness, the
// tasks the script made and the last operation's result, runs each command line, waits until
// the module's own threads have done what the command set off (the channel's deliveries, ACL
// refreshes, listener calls), and prints every effect as one line.
//
// Owned by the program; one thread (the program's, the session's thread) runs the script. A
// command may also run on a host thread of the script (spawn) or inside a listener's reaction on
// the thread that called the listener: such a command keeps its result in a CallResult of its
// own, and only adds records to the timeline, which the session's thread prints after each
// command in timeline order. The output stream is guarded by a mutex of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/harness.h"
#include "platform/fault_injection.h"
#include "tools/yxprop-host/command_set.h"
#include "tools/yxprop-host/host_threads.h"
#include "tools/yxprop-host/task_table.h"

namespace yxhosttool {

// Runs `call`, a call into the module, with its allocations counted for injected failures
// (platform/fault_injection.h); the command's own work around it is not counted.
template <typename Call>
auto IntoModule(Call&& call) {
  yxplatform::CountedAllocations moduleWork;
  return call();
}

struct SessionOptions {
  bool showTime = true;  // the milliseconds column
  bool json = false;     // every timeline record as one JSON object per line
};

class Session {
 public:
  enum class Outcome { kDone, kError, kQuit };

  Session(std::ostream& out, SessionOptions options);
  // Shuts a running module down (printing what that does) and unloads it.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Loads the module; false with the reason in `error`.
  bool Load(const std::string& modulePath, std::string* error);

  // Runs one command line; `origin` names it in messages ("day.yxs:12"). Blank lines and lines
  // starting with '#' do nothing. kError: the line could not be run (the message is printed).
  Outcome Run(const std::string& origin, const std::string& line);
  // Whether each command line is printed before its effects (not at the prompt, where the
  // line is on the screen already).
  void SetEcho(bool echo) { echo_ = echo; }
  // Relative file names in commands are read from here (a script's own folder).
  void SetBaseDir(std::string dir) { baseDir_ = std::move(dir); }

  // Shuts the module down when it runs and prints what follows; safe to call more than once.
  void Finish();

  // Runs one command line on the calling thread, not the session's: a spawned command or a
  // reaction. The command must be one that may run there (an operation of the service or of a
  // task, or a host event); its result goes to `into`. Returns "" or what went wrong.
  std::string RunElsewhere(const std::string& origin, const std::string& line, CallResult& into);
  // True on the thread that runs the script.
  bool OnSessionThread() const;
  // Runs the reactions of listeners (see TaskListener).
  ReactionRunner Reactions();
  HostThreads& Threads() { return threads_; }
  // host.StillRunning for every host thread of the script that has not ended.
  void ReportRunningHostThreads();
  // Makes `result` the last operation's, as join does for a spawned command, and opens the
  // window of effects at `windowStart`.
  void TakeResult(const CallResult& result, uint64_t windowStart);

  // Expectations that failed and waits that timed out.
  int Failures() const { return failures_; }

  // ---- for the commands ----
  yxharness::Harness& Harness() { return harness_; }
  yxharness::Timeline& Timeline() { return harness_.Records(); }
  // Dll_Startup (a second one while running as well), setting the last result.
  void StartModule(bool nullCore);
  // The service the running module registered; null with the reason in `error`.
  IYXProp* Service(std::string* error);
  // The module's open query channel; null with the reason in `error`.
  yxharness::QueryChannel* Channel(std::string* error);
  TaskTable& Tasks() { return tasks_; }
  const CommandSet& Commands() const { return commands_; }

  // The outcome of the last operation, which `expect result` / `expect output` check.
  void SetResult(int64_t result, std::optional<std::string> output = std::nullopt);
  std::optional<int64_t> LastResult() const { return lastResult_; }
  std::optional<std::string> LastOutput() const { return lastOutput_; }

  // Adds an "op.<name>" record: what an operation was given and what it gave back.
  void Op(const std::string& name, std::vector<yxharness::Field> fields);
  // Adds a "host.<name>" record: something the host (this program) changed.
  void HostNote(const std::string& name, std::vector<yxharness::Field> fields);
  // Prints "# text".
  void Note(const std::string& text);
  // Prints "= ok" (a check passed).
  void Pass();
  // Prints "! <origin>: what" and counts a failure.
  void Fail(const std::string& what);
  // Prints a line as it stands (after every pending record).
  void Print(const std::string& line);
  // Writes one line (or, in JSON, one object) of the session's own, without the pending records.
  void Write(const std::string& text);

  // Where the effects of the current command begin on the timeline.
  uint64_t WindowStart() const { return windowStart_; }
  const std::string& Origin() const { return origin_; }

  std::string ResolvePath(const std::string& path) const;
  // Reads a whole file; "" on success, else what went wrong.
  std::string ReadTextFile(const std::string& path, std::string* text) const;

  // The id the channel handed out for the newest send that got one; "" when none.
  std::string LastChannelId();

  // Waits until the module's own threads are done with what the last commands set off.
  void Settle();
  // Prints the records not printed yet.
  void PrintPending();

  void RequestQuit() { quit_ = true; }
  // The module was shut down: every task is gone.
  void ModuleStopped() { tasks_.ForgetAll(); }

 private:
  // Counts the refreshes the module owes: accepted ACL documents delivered, and host events 124.
  void ScanForRefreshes();
  bool WaitForRefreshes(std::chrono::steady_clock::time_point deadline);
  void WaitForListeners(std::chrono::steady_clock::time_point deadline);
  std::string FormatRecord(const yxharness::Record& record) const;
  // Platform faults that struck since the last look, as platform.Fault records.
  void RecordStruckFaults();

  std::ostream& out_;
  std::recursive_mutex outMutex_;  // the stream and printedUpTo_
  const SessionOptions options_;
  yxharness::Harness harness_;
  CommandSet commands_;
  TaskTable tasks_;
  HostThreads threads_;
  const std::thread::id sessionThread_;
  // The running module has no wake-up event or no worker (a fault struck at its startup): no
  // listener is called with code 2, so none is waited for.
  bool noAnswerCalls_ = false;
  yxplatform::FaultsStruck faultsSeen_;
  std::string baseDir_ = ".";
  std::string origin_;
  uint64_t windowStart_ = 0;
  uint64_t printedUpTo_ = 0;
  std::optional<int64_t> lastResult_;
  std::optional<std::string> lastOutput_;
  int failures_ = 0;
  bool quit_ = false;
  bool echo_ = true;
  // Registration numbers up to this one are from earlier runs of the module.
  int32_t registrationFloor_ = 0;
  bool finished_ = false;

  // Refresh accounting, read incrementally from the timeline.
  uint64_t scannedUpTo_ = 0;
  std::map<std::pair<std::string, std::string>, bool> aclDeliveries_;  // (channel, delivery)
  uint64_t refreshesOwed_ = 0;
  uint64_t refreshesMissed_ = 0;
};

}  // namespace yxhosttool
