// Commands that check and pace a session: expect (the last result, or the effects of the last
// command), wait (for the module's own threads), note (a line of the story), help and quit.
#include <chrono>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/thread_census.h"
#include "tools/yxprop-host/command_set.h"
#include "tools/yxprop-host/record_match.h"
#include "tools/yxprop-host/session.h"
#include "tools/yxprop-host/words.h"

namespace yxhosttool {

namespace {

using yxharness::Record;

const char kGroup[] = "Checking and pacing";
// Every form of `wait` except `ms` gives up after this long; the summary of `wait` in
// AddControlCommands repeats it as 5 s.
constexpr std::chrono::milliseconds kWaitLimit{5000};

std::string Shown(const std::optional<std::string>& text) {
  return text ? QuoteWord(*text) : std::string("none");
}

// A handler returns text only when the command is written wrongly. An expectation that does not
// hold goes to Fail and still returns an empty string, which keeps script errors apart from failed
// checks.
std::string ExpectResult(Session& s, const Args& args) {
  if (args.Count() != 2) return Usage("expect result N");
  const std::optional<int64_t> wanted = args.Int(1);
  if (!wanted) return Usage("'" + args.At(1) + "' is not a number");
  const std::optional<int64_t> got = s.LastResult();
  // `wanted` holds a value here, so an operation that left no result compares unequal and fails,
  // even for `expect result 0`.
  if (got == wanted) {
    s.Pass();
  } else {
    s.Fail("expect failed: the result was " + (got ? std::to_string(*got) : std::string("none")));
  }
  return {};
}

// Compares the last output with one word or, with `length` set, only its size. The size is that of
// the stored string in bytes, so a character of several bytes counts more than once.
std::string ExpectOutput(Session& s, const Args& args, bool length) {
  if (args.Count() != 2) return Usage(length ? "expect output-length N" : "expect output TEXT");
  const std::optional<std::string> got = s.LastOutput();
  bool ok = false;
  if (length) {
    const std::optional<int64_t> wanted = args.Int(1);
    if (!wanted) return Usage("'" + args.At(1) + "' is not a number");
    ok = got && static_cast<int64_t>(got->size()) == *wanted;
  } else {
    ok = got && *got == args.At(1);
  }
  if (ok) {
    s.Pass();
  } else {
    s.Fail("expect failed: the output was " + Shown(got));
  }
  return {};
}

// expect [no|N] KIND [tests]: among the effects of the last command.
std::string ExpectRecords(Session& s, const Args& args) {
  size_t from = 0;
  std::optional<int64_t> count;
  bool none = false;
  // An optional first word sets the mode, and `from` tells ParseRecordMatch where the kind starts:
  // at 1 for `no KIND` and `1 KIND`, at 0 for a bare KIND.
  if (args.At(0) == "no") {
    none = true;
    from = 1;
  } else if (const std::optional<int64_t> n = args.Int(0)) {
    if (*n < 0) return Usage("a count is 0 or more");
    count = *n;
    from = 1;
  }
  RecordMatch match;
  const std::string error = ParseRecordMatch(args, from, &match);
  if (!error.empty()) return Usage(error);
  std::vector<Record> window = s.Timeline().Since(s.WindowStart());
  int64_t found = 0;
  for (const Record& record : window) found += match.Matches(record) ? 1 : 0;
  // With two matches, `expect KIND` passes while `expect 1 KIND` and `expect no KIND` fail;
  // `expect 0 KIND` asks the same as `no`.
  const bool ok = none ? found == 0 : count ? found == *count : found > 0;
  if (ok) {
    s.Pass();
    return {};
  }
  std::string detail = "found " + std::to_string(found) + " matching effect(s)";
  int shown = 0;
  for (const Record& record : window) {
    // Up to three effects whose kind begins with the wanted one are quoted, so a failure caused by
    // a field test shows the values that did occur.
    if (record.kind.rfind(match.kind, 0) != 0 || shown == 3) continue;
    detail += (shown++ == 0 ? "; of that kind: " : "; ") + record.ToLine(false);
  }
  s.Fail("expect failed: " + detail);
  return {};
}

// expect threads [worker|refresh] N: the module's threads of that role (both roles without one)
// that are running. A thread that has done its work takes a moment to end, so the count is given
// up to 2 s to come to N.
std::string ExpectThreads(Session& s, const Args& args) {
  if (args.Count() < 2 || args.Count() > 3) return Usage("expect threads [worker|refresh] N");
  const std::string role = args.Count() == 3 ? args.At(1) : "all";
  if (role != "all" && role != "worker" && role != "refresh") {
    return Usage("'" + role + "' is not worker or refresh");
  }
  // The count is the last word in both forms: argument 1 in `threads 2`, argument 2 in `threads
  // worker 2`.
  const std::optional<int64_t> wanted = args.Int(args.Count() - 1);
  if (!wanted || *wanted < 0) return Usage("'" + args.At(args.Count() - 1) + "' is not a count");
  const auto count = [&role] {
    const int32_t workers = yxplatform::LiveThreads(yxplatform::ThreadRole::kWorker);
    const int32_t refreshes = yxplatform::LiveThreads(yxplatform::ThreadRole::kRefresh);
    return role == "worker" ? workers : role == "refresh" ? refreshes : workers + refreshes;
  };
  // steady_clock keeps this limit apart from the seconds clock that the `clock` command moves or
  // freezes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int32_t found = count();
  // Polls every 5 ms and stops at the first count that fits; whether the number stays there is not
  // checked.
  while (found != *wanted && std::chrono::steady_clock::now() < deadline) {
    yxplatform::SleepMs(5);
    found = count();
  }
  if (found == *wanted) {
    s.Pass();
  } else {
    // The numbers per role are read afresh here, so they can differ from `found` if a thread
    // starts or ends meanwhile.
    s.Fail("expect failed: " + std::to_string(found) + " thread(s) running (worker " +
           std::to_string(yxplatform::LiveThreads(yxplatform::ThreadRole::kWorker)) + ", refresh " +
           std::to_string(yxplatform::LiveThreads(yxplatform::ThreadRole::kRefresh)) + ")");
  }
  return {};
}

std::string Expect(Session& s, const Args& args) {
  if (args.Count() < 1) return Usage("say what to expect");
  const std::string& first = args.At(0);
  // These four words are taken before record kinds; anything else, including `no` and a number,
  // falls through to ExpectRecords.
  if (first == "result") return ExpectResult(s, args);
  if (first == "output") return ExpectOutput(s, args, false);
  if (first == "output-length") return ExpectOutput(s, args, true);
  if (first == "threads") return ExpectThreads(s, args);
  return ExpectRecords(s, args);
}

// `refresh` and `listener` are short forms that fill the same RecordMatch a written-out KIND
// would. A match is not counted as a pass; only running out of time is reported, through Fail.
std::string Wait(Session& s, const Args& args) {
  if (args.Count() < 1) return Usage("say what to wait for");
  RecordMatch match;
  const std::string& what = args.At(0);
  if (what == "ms") {
    const std::optional<int64_t> ms = args.Int(1);
    if (args.Count() != 2 || !ms || *ms < 0 || *ms > 60000) return Usage("wait ms 0..60000");
    yxplatform::SleepMs(static_cast<uint32_t>(*ms));
    return {};
  }
  if (what == "refresh") {
    if (args.Count() != 1) return Usage("wait refresh takes nothing more");
    match.kind = "hostlib.ACLUpdateEventNotify";
  } else if (what == "listener") {
    if (args.Count() < 2 || args.Count() > 3) return Usage("wait listener TASK [CODE]");
    match.kind = "listener.OnIQTaskEvent";
    match.fields.push_back({"task", args.At(1), false, false});
    if (args.Count() == 3) {
      if (!args.Int32(2)) return Usage("'" + args.At(2) + "' is not a code");
      match.fields.push_back({"code", args.At(2), false, false});
    }
  } else {
    const std::string error = ParseRecordMatch(args, 0, &match);
    if (!error.empty()) return Usage(error);
  }
  // The search starts at the window of the previous command, as in ExpectRecords, so an effect
  // that came before this wait began is not missed.
  const auto found = s.Timeline().WaitFor([&match](const Record& r) { return match.Matches(r); },
                                          kWaitLimit, s.WindowStart());
  if (!found) {
    s.Fail("wait failed: no " + match.Describe() + " within " + std::to_string(kWaitLimit.count()) +
           " ms");
  }
  return {};
}

std::string Note(Session& s, const Args& args) {
  s.Note(args.Rest(0));
  return {};
}

std::string Help(Session& s, const Args& args) {
  if (args.Count() == 0) {
    s.Print(HelpText(s.Commands()));
    return {};
  }
  bool any = false;
  // The loop does not stop at the first hit: `expect` has three entries, and `help expect` prints
  // each one's usage.
  for (const Command& command : s.Commands().All()) {
    if (LowerCase(command.name) != LowerCase(args.At(0))) continue;
    s.Print("  " + command.name + " " + command.usage + "\n      " + command.summary);
    any = true;
  }
  if (!any) return "unknown command '" + args.At(0) + "'";
  return {};
}

std::string Quit(Session& s, const Args& args) {
  if (args.Count() != 0) return Usage("quit takes no argument");
  s.RequestQuit();
  return {};
}

}  // namespace

void AddControlCommands(CommandSet& set) {
  // The commands of this group pass false for opensWindow, so several `expect` lines in a row,
  // even with a `wait` or `note` between them, look at the effects of the same earlier command.
  set.Add({"expect", "result N | output TEXT | output-length N",
           "checks the last operation's result or output", kGroup, Expect, false});
  set.Add({"expect", "threads [worker|refresh] N",
           "checks how many of the module's threads run (worker, refresh, or both)", kGroup, Expect,
           false});
  set.Add({"expect", "[no|N] KIND [FIELD=VALUE|FIELD~=TEXT]...",
           "checks the effects of the last command (at least one / none / exactly N)", kGroup,
           Expect, false});
  set.Add({"wait", "refresh | listener TASK [CODE] | KIND [FIELD=VALUE]... | ms N",
           "waits up to 5 s for an effect of the module's own threads", kGroup, Wait, false});
  set.Add({"note", "TEXT", "prints a line of the story", kGroup, Note, false, false});
  set.Add({"help", "[COMMAND]", "lists the commands", kGroup, Help, false});
  set.Add({"quit", "", "ends the session (the module is shut down)", kGroup, Quit, false});
  set.Add({"exit", "", "the same as quit", kGroup, Quit, false});
}

}  // namespace yxhosttool
