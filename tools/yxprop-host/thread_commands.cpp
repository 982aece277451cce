// Commands that act as other threads of the host would: spawn runs a command on a named host
// thread in the background and join waits for it; react gives a task's listener something to
// do when the module calls it with a code.
#include <chrono>
#include <memory>
#include <string>

#include "tools/yxprop-host/command_set.h"
#include "tools/yxprop-host/session.h"
#include "tools/yxprop-host/words.h"

namespace yxhosttool {

namespace {

using yxharness::F;

const char kGroup[] = "Threads of the host";
// How long join waits for a host thread unless told otherwise (a lookup waits up to 3 s).
constexpr std::chrono::milliseconds kJoinLimit{10000};

// "" when `line` names a command that may run off the session's thread, else what is wrong.
std::string CheckElsewhere(const Session& s, const std::string& line) {
  SplitResult split = SplitWords(line);
  if (!split.error.empty()) return split.error;
  if (split.words.empty()) return Usage("give the command");
  const Command* command = s.Commands().Find(split.words.front().text);
  if (command == nullptr) return "unknown command '" + split.words.front().text + "'";
  if (!command->runsElsewhere) {
    return "'" + command->name +
           "' runs only on the session's thread (operations of the service and of tasks, and "
           "event, run elsewhere)";
  }
  return {};
}

bool ReservedName(const std::string& name) {
  return name == "main" || name == "channel" || name == "worker" || name == "refresh" ||
         name == "host";
}

// spawn NAME COMMAND...
std::string Spawn(Session& s, const Args& args) {
  if (args.Count() < 2) return Usage("name the thread and give the command");
  const std::string& name = args.At(0);
  if (ReservedName(name)) return "'" + name + "' names a thread of its own; choose another name";
  const std::string line = args.Rest(1);
  if (const std::string error = CheckElsewhere(s, line); !error.empty()) return error;
  s.HostNote("Spawn", {F("thread", name), F("command", line)});
  const std::string origin = s.Origin();
  const bool started =
      s.Threads().Spawn(name, line, s.WindowStart(), [&s, origin, line](CallResult& result) {
        result.error = s.RunElsewhere(origin, line, result);
      });
  if (!started) return "host thread '" + name + "' has not been joined yet";
  return {};
}

// join NAME [MS]
std::string Join(Session& s, const Args& args) {
  if (args.Count() < 1 || args.Count() > 2) return Usage("name the thread, and at most a limit");
  std::chrono::milliseconds limit = kJoinLimit;
  if (args.Count() == 2) {
    const std::optional<int64_t> ms = args.Int(1);
    if (!ms || *ms < 0 || *ms > 60000) return Usage("the limit is 0..60000 ms");
    limit = std::chrono::milliseconds(*ms);
  }
  const std::string& name = args.At(0);
  std::unique_ptr<HostThreads::Job> job;
  switch (s.Threads().Join(name, limit, &job)) {
    case HostThreads::JoinOutcome::kNoSuchJob:
      return "no host thread is named '" + name + "' (spawn " + name + " ... first)";
    case HostThreads::JoinOutcome::kStillRunning:
      s.Fail("join failed: host thread " + name + " still runs after " +
             std::to_string(limit.count()) + " ms");
      return {};
    case HostThreads::JoinOutcome::kEnded:
      break;
  }
  std::vector<yxharness::Field> fields = {F("thread", name), F("command", job->line)};
  if (job->result.result) fields.push_back(F("result", *job->result.result));
  if (job->result.output) fields.push_back(F("output", *job->result.output));
  s.HostNote("Joined", std::move(fields));
  // Checks after a join look at the thread's effects from its spawn on.
  s.TakeResult(job->result, job->windowStart);
  if (!job->result.error.empty()) return "host thread " + name + ": " + job->result.error;
  return {};
}

// react TASK CODE COMMAND... | react TASK [CODE] off
std::string React(Session& s, const Args& args) {
  if (args.Count() < 2) return Usage("name the task, the code and the command (or off)");
  TaskSlot* slot = s.Tasks().Find(args.At(0));
  if (slot == nullptr) return "no task is named '" + args.At(0) + "'";
  TaskListener* listener = slot->listener;
  if (listener == nullptr) {
    listener = s.Tasks().ListenerFor(args.At(0), s.Timeline(), s.Reactions());
    slot->listener = listener;
  }
  if (args.At(args.Count() - 1) == "off" && args.Count() <= 3) {
    std::optional<int32_t> code;
    if (args.Count() == 3) {
      code = args.Int32(1);
      if (!code) return Usage("'" + args.At(1) + "' is not a code");
    }
    listener->ClearReactions(code);
    s.HostNote("React", {F("task", args.At(0)), F("code", code ? std::to_string(*code) : "all"),
                         F("command", "off")});
    return {};
  }
  if (args.Count() < 3) return Usage("name the task, the code and the command (or off)");
  const std::optional<int32_t> code = args.Int32(1);
  if (!code) return Usage("'" + args.At(1) + "' is not a code");
  const std::string line = args.Rest(2);
  if (const std::string error = CheckElsewhere(s, line); !error.empty()) return error;
  listener->AddReaction(*code, s.Origin(), line);
  s.HostNote("React", {F("task", args.At(0)), F("code", int64_t{*code}), F("command", line)});
  return {};
}

}  // namespace

void AddThreadCommands(CommandSet& set) {
  set.Add({"spawn", "NAME COMMAND...",
           "runs an operation on a new host thread NAME in the background", kGroup, Spawn});
  set.Add({"join", "NAME [MS]",
           "waits (10 s, or MS) for host thread NAME; its result becomes the last result", kGroup,
           Join});
  set.Add({"react", "TASK CODE COMMAND... | TASK [CODE] off",
           "when the task's listener gets CODE, it runs COMMAND on the calling thread", kGroup,
           React});
}

}  // namespace yxhosttool
