/*
 * Runs script commands one at a time against the loaded module and prints what they cause. Run
 * splits a line, finds and executes its command, lets Settle wait until the module's threads are
 * quiet, and prints the timeline records not yet shown. The timeline is the shared state: other
 * threads add to it, while printing and refresh scanning each keep a cursor into it. Commands run
 * on other threads leave their results in a place of their own. Finish shuts the module down,
 * joins the host threads and unloads the module, in that order.
 */
#include "tools/yxprop-host/session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness/allocation_probe.h"
#include "harness/thread_name.h"
#include "host/markup.h"
#include "host/str_conv.h"
#include "platform/clock.h"
#include "tools/yxprop-host/json_line.h"
#include "tools/yxprop-host/words.h"

namespace yxhosttool {

namespace {

using Clock = std::chrono::steady_clock;
using yxharness::F;
using yxharness::Field;
using yxharness::Record;

// Where a command run off the session's thread keeps its result; null on the session's thread.
thread_local CallResult* offThreadResult = nullptr;

// How long host threads of the script get to end once the module is shut down.
constexpr std::chrono::milliseconds kHostThreadsLimit{10000};

// How long the session waits for the module's threads after one command, at most.
constexpr std::chrono::milliseconds kSettleLimit{8000};
// Nothing new on the timeline for this long counts as quiet.
constexpr uint32_t kQuietMs = 25;

// Waits that follow one another take what is left of a common deadline, so together they stay
// within one budget. A deadline that has passed, or is less than 1 ms away, gives zero and not a
// negative time.
std::chrono::milliseconds Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

// What the module's dispatcher checks before it saves an ACL document and starts a refresh: the
// text is XML and its top-level element is "yx".
bool StartsRefresh(const std::string& utf8) {
  std::u16string wide;
  CStrConv::utf8_2_unicode(wide, utf8.c_str());
  CMarkup markup;
  return markup.SetDoc(wide.c_str()) && markup.FindElem(u"yx");
}

}  // namespace

Session::Session(std::ostream& out, SessionOptions options)
    : out_(out),
      options_(options),
      commands_(BuildCommandSet()),
      sessionThread_(std::this_thread::get_id()) {
  // The thread that constructs the session becomes the session's thread. FormatRecord leaves out
  // the thread name for records of "main", so the two texts have to agree.
  yxharness::NameThisThread("main");
  // The probe strikes a fault of its own; it is no effect of the module.
  yxharness::AllocationFaultsReachable();
  // Read after the probe, so the probe's fault already counts as seen and RecordStruckFaults
  // reports later ones.
  faultsSeen_ = yxplatform::FaultsSoFar();
}

bool Session::OnSessionThread() const { return std::this_thread::get_id() == sessionThread_; }

// The counterpart of Run for other threads: it does not echo, settle or print, and it leaves the
// origin and the window of the session alone. The result goes to `into`, and a failure comes back
// as text.
std::string Session::RunElsewhere(const std::string& origin, const std::string& line,
                                  CallResult& into) {
  SplitResult split = SplitWords(line);
  if (!split.error.empty()) return split.error;
  if (split.words.empty()) return "no command";
  const Command* command = commands_.Find(split.words.front().text);
  if (command == nullptr) return "unknown command '" + split.words.front().text + "'";
  if (!command->runsElsewhere) {
    return "'" + command->name + "' runs only on the session's thread";
  }
  const Args args(line, std::move(split.words));
  // The former target is put back afterwards, not just cleared. If the command sets off a reaction
  // on this same thread, RunElsewhere is entered again, and once that inner run is over the outer
  // command must still find its own place for the result.
  CallResult* const outer = offThreadResult;
  offThreadResult = &into;
  std::string error = command->run(*this, args);
  offThreadResult = outer;
  if (!error.empty()) error = origin + ": " + error;
  return error;
}

// The returned function captures this session and must not outlive it. It has no return value, so
// the outcome of a reaction, good or bad, becomes a host.Reaction record and is printed with the
// others.
ReactionRunner Session::Reactions() {
  return [this](const std::string& origin, const std::string& line) {
    CallResult result;
    const std::string error = RunElsewhere(origin, line, result);
    std::vector<Field> fields = {F("origin", origin), F("command", line)};
    if (result.result) fields.push_back(F("result", *result.result));
    if (!error.empty()) fields.push_back(F("error", error));
    Timeline().Add("host.Reaction", std::move(fields));
  };
}

// Makes the result of a command that ran elsewhere the session's last one. The window start comes
// along, so that what looks at the effects begins at that command and not at the one that
// collected it.
void Session::TakeResult(const CallResult& result, uint64_t windowStart) {
  lastResult_ = result.result;
  lastOutput_ = result.output;
  windowStart_ = windowStart;
}

Session::~Session() { Finish(); }

bool Session::Load(const std::string& modulePath, std::string* error) {
  const bool loaded = harness_.Load(modulePath);
  if (!loaded && error != nullptr) *error = harness_.LoadError();
  PrintPending();
  return loaded;
}

void Session::Finish() {
  // The destructor calls Finish too, so after an explicit call the second one has to do nothing.
  if (finished_) return;
  finished_ = true;
  if (harness_.Running()) {
    origin_ = "end";
    windowStart_ = Timeline().Size();
    Note("the session ends with the module running: it is shut down");
    ReportRunningHostThreads();
    harness_.Shutdown();
    ModuleStopped();
  }
  // The join stands between shutdown and unload: a host thread may still be executing the module's
  // code, which must stay loaded until that thread has ended.
  const std::vector<std::string> stuck = threads_.JoinAll(kHostThreadsLimit);
  PrintPending();
  if (!stuck.empty()) {
    origin_ = "end";
    for (const std::string& name : stuck) {
      Fail("host thread " + name + " has not ended " + std::to_string(kHostThreadsLimit.count()) +
           " ms after the module was shut down");
    }
    // The thread is inside the module and uses this session: neither may go away under it, and
    // waiting longer could hang the program. It ends here, with the failure said.
    out_.flush();
    // _Exit runs no destructors and need not write out buffered streams, hence the flush just
    // before it.
    std::_Exit(1);
  }
  harness_.Unload();
  PrintPending();
  out_.flush();
}

Session::Outcome Session::Run(const std::string& origin, const std::string& line) {
  SplitResult split = SplitWords(line);
  // Blank lines and comments leave the origin, the window and the last result alone, so they may
  // stand between a command and its checks. A line that could not be split goes on, to be reported
  // under its own origin.
  if (split.error.empty() && (split.words.empty() || split.words.front().text.front() == '#')) {
    return Outcome::kDone;
  }
  origin_ = origin;
  if (!split.error.empty()) {
    Write("error: " + origin + ": " + split.error);
    out_.flush();
    return Outcome::kError;
  }
  const Command* command = commands_.Find(split.words.front().text);
  if (command == nullptr) {
    Write("error: " + origin + ": unknown command '" + split.words.front().text +
          "' (help lists the commands)");
    out_.flush();
    return Outcome::kError;
  }
  // Records that arrived since the last command are printed before the echo, so that they do not
  // read as effects of this one. The window opens at the current end of the timeline for the same
  // reason; a command without opensWindow keeps the earlier window.
  PrintPending();
  if (command->opensWindow) windowStart_ = Timeline().Size();
  if (command->echo && echo_) {
    // A command continued over several lines is echoed with each of its lines marked.
    std::string shown = RestOfLine(line, split.words.front().begin);
    // The inserted text is three characters long and begins with a newline itself, so the search
    // goes on three further; otherwise it would find the same newline again. The two lines a and b
    // are shown as "> a" and "> b".
    for (size_t at = shown.find('\n'); at != std::string::npos; at = shown.find('\n', at + 3)) {
      shown.replace(at, 1, "\n> ");
    }
    Write("> " + shown);
  }
  // The words are moved out of the split result here, so the echo, which needs the position of the
  // first word, has to be built before.
  const Args args(line, std::move(split.words));
  const std::string error = command->run(*this, args);
  // Also done after a command that failed, since it may have set the module's threads to work
  // before it gave up. Their records are then printed under this command and ahead of its error
  // message.
  if (harness_.Loaded()) Settle();
  PrintPending();
  if (!error.empty()) {
    std::string message = "error: " + origin + ": ";
    // A command marks wrong usage by putting kUsagePrefix in front of its message. The prefix is
    // cut off, and each form registered under the same name is listed, because the set may hold
    // several.
    if (error.rfind(kUsagePrefix, 0) == 0) {
      message += error.substr(kUsagePrefix.size()) + "; usage:";
      for (const Command& form : commands_.All()) {
        if (form.name != command->name) continue;
        message += "\n    " + form.name + (form.usage.empty() ? "" : " ") + form.usage;
      }
    } else {
      message += error;
    }
    Write(message);
  }
  out_.flush();
  // An error takes precedence over a quit that was requested.
  if (!error.empty()) return Outcome::kError;
  return quit_ ? Outcome::kQuit : Outcome::kDone;
}

void Session::StartModule(bool nullCore) {
  if (!harness_.Running()) {
    // Registrations left from an earlier run (a second startup registers twice, shutdown takes
    // back only the newest) name a service that is gone: only newer ones count.
    registrationFloor_ = 0;
    // With registrations 1 and 2 left over, the floor becomes 2 and Service considers numbers from
    // 3 on. A second startup of a running module skips this, so the registrations of the current
    // run still count.
    for (const yxharness::ServiceEntry& entry : harness_.Core().Services()) {
      registrationFloor_ = std::max(registrationFloor_, entry.number);
    }
  }
  // The fault totals before and after startup show whether creating an event or a thread failed in
  // between. In that case no listener call is to be expected, and WaitForListeners returns at once
  // instead of running into its time limit.
  const yxplatform::FaultsStruck before = yxplatform::FaultsSoFar();
  SetResult(harness_.Startup(nullCore));
  const yxplatform::FaultsStruck after = yxplatform::FaultsSoFar();
  // The only event and the only thread the module makes at startup: the worker's.
  noAnswerCalls_ = after.events != before.events || after.threads != before.threads;
}

// Looks the service up again for every command, because a shutdown or another startup can change
// what is registered. Among entries of the same name the highest number wins, whatever their order
// in the list. Without a service the result is null and the error tells a stopped module from one
// that registered nothing.
IYXProp* Session::Service(std::string* error) {
  IYXProp* service = nullptr;
  if (harness_.Running()) {
    int32_t newest = registrationFloor_;
    for (const yxharness::ServiceEntry& entry : harness_.Core().Services()) {
      if (entry.name == u"prop_interface" && entry.number > newest) {
        newest = entry.number;
        // The cast is not checked at run time; it rests on the name compared above.
        service = static_cast<IYXProp*>(entry.object);
      }
    }
  }
  if (service == nullptr && error != nullptr) {
    *error = harness_.Running() ? "the module runs but registered no \"prop_interface\" service"
                                : "the module is not started (startup first)";
  }
  return service;
}

yxharness::QueryChannel* Session::Channel(std::string* error) {
  yxharness::QueryChannel* channel = harness_.Channel();
  if (channel == nullptr && error != nullptr) *error = "the module has no open query channel";
  return channel;
}

void Session::SetResult(int64_t result, std::optional<std::string> output) {
  // On another thread the result goes to the CallResult of the running command. lastResult_ and
  // lastOutput_ have no lock and are left to the session's thread. A result without output clears
  // the former output.
  if (offThreadResult != nullptr) {
    offThreadResult->result = result;
    offThreadResult->output = std::move(output);
    return;
  }
  lastResult_ = result;
  lastOutput_ = std::move(output);
}

void Session::ReportRunningHostThreads() {
  for (const auto& [name, line] : threads_.Running()) {
    HostNote("StillRunning", {F("thread", name), F("command", line)});
  }
}

// The platform keeps running totals, so what is new is the difference to those seen last: 2
// allocations seen and 5 now give one record with count 3. Kinds of fault without a new strike get
// no record.
void Session::RecordStruckFaults() {
  const yxplatform::FaultsStruck now = yxplatform::FaultsSoFar();
  const auto note = [this](const char* fault, uint64_t seen, uint64_t total) {
    if (total > seen) {
      Timeline().Add("platform.Fault",
                     {F("fault", fault), F("count", static_cast<int64_t>(total - seen))});
    }
  };
  note("event", faultsSeen_.events, now.events);
  note("thread", faultsSeen_.threads, now.threads);
  note("allocation", faultsSeen_.allocations, now.allocations);
  faultsSeen_ = now;
}

void Session::Op(const std::string& name, std::vector<Field> fields) {
  Timeline().Add("op." + name, std::move(fields));
}

void Session::HostNote(const std::string& name, std::vector<Field> fields) {
  Timeline().Add("host." + name, std::move(fields));
}

void Session::Note(const std::string& text) {
  // Other threads put the text on the timeline, where it keeps its place among the records around
  // it and is printed when the pending records are.
  if (!OnSessionThread()) {
    Timeline().Add("host.Note", {F("text", text)});
    return;
  }
  Print("# " + text);
}

void Session::Pass() { Print("= ok"); }

void Session::Fail(const std::string& what) {
  // A failure is counted and printed, but it does not stop the command or the script; origin_
  // names the command being run at that moment.
  ++failures_;
  Print("! " + origin_ + ": " + EscapeNonUtf8(what));
}

void Session::Print(const std::string& line) {
  // The lock is held over both steps, so no other thread's output comes between the pending
  // records and the line. PrintPending and Write take it again themselves, which is why the mutex
  // is recursive.
  std::lock_guard<std::recursive_mutex> guard(outMutex_);
  PrintPending();
  Write(line);
}

void Session::Write(const std::string& text) {
  std::lock_guard<std::recursive_mutex> guard(outMutex_);
  if (!options_.json) {
    out_ << text << "\n";
    return;
  }
  // The session's own lines, told apart by how they begin.
  static constexpr std::pair<std::string_view, std::string_view> kinds[] = {
      {"> ", "command"}, {"# ", "note"}, {"= ", "pass"}, {"! ", "fail"}, {"error: ", "error"}};
  std::string_view call = "text";
  std::string_view body = text;
  // In JSON the kind replaces the prefix: "= ok" becomes a "pass" line with the body "ok". A line
  // that begins with none of the prefixes keeps the kind "text" and its whole content.
  for (const auto& [prefix, name] : kinds) {
    if (body.rfind(prefix, 0) == 0) {
      call = name;
      body.remove_prefix(prefix.size());
      break;
    }
  }
  out_ << JsonSessionLine(Timeline().ElapsedMs(), call, body) << "\n";
}

std::string Session::ResolvePath(const std::string& path) const {
  const std::filesystem::path given(path);
  if (given.is_absolute()) return path;
  return (std::filesystem::path(baseDir_) / given).string();
}

std::string Session::ReadTextFile(const std::string& path, std::string* text) const {
  const std::string resolved = ResolvePath(path);
  std::error_code code;
  // A directory is refused here because on some platforms it can be opened as a stream and fails
  // on reading alone. The overload with an error code reports trouble without throwing.
  if (!std::filesystem::is_regular_file(resolved, code)) {
    return "cannot read '" + resolved + "': no such file";
  }
  // Binary mode keeps line endings as they are in the file. `text` is assigned at the very end, so
  // the caller's string is unchanged after an error.
  std::ifstream in(resolved, std::ios::binary);
  if (!in) return "cannot read '" + resolved + "'";
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return "cannot read '" + resolved + "'";
  *text = content.str();
  return {};
}

// Goes through the send records from oldest to newest, so the last match wins. A send counts if it
// returned 0 and carries an id; SendQueryWithId is left out even then. With no match the id is
// empty.
std::string Session::LastChannelId() {
  std::string id;
  for (const Record& record : Timeline().WithPrefix("channel.Send")) {
    const std::string assigned = record.Text("id");
    if (!assigned.empty() && record.Int("result") == 0 &&
        record.kind != "channel.SendQueryWithId") {
      id = assigned;
    }
  }
  return id;
}

// ---- waiting for the module's threads ------------------------------------------------------

void Session::ScanForRefreshes() {
  // The cursor moves past each record as it is read, so repeated scans during one wait do not
  // count a refresh twice.
  for (const Record& record : Timeline().Since(scannedUpTo_)) {
    scannedUpTo_ = record.seq + 1;
    if (record.kind == "channel.Deliver" && record.Int("type") == 8) {
      // A delivery is at first only noted, with whether its payload would start a refresh. The
      // refresh is owed once an OnQueryInfo record with the same channel and delivery shows that
      // the module was handed it; the entry is then erased, so it counts once.
      aclDeliveries_[{record.Text("channel"), record.Text("delivery")}] =
          record.Has("payload") && StartsRefresh(record.Text("payload"));
    } else if (record.kind == "channel.OnQueryInfo" && record.Int("type") == 8) {
      auto found = aclDeliveries_.find({record.Text("channel"), record.Text("delivery")});
      if (found != aclDeliveries_.end()) {
        if (found->second) ++refreshesOwed_;
        aclDeliveries_.erase(found);
      }
    } else if (record.kind == "events.OnEvent" && record.Int("event") == 124) {
      // The refresh ran inside OnEvent, on the delivering thread.
      ++refreshesOwed_;
    }
  }
}

// Both numbers are totals over the whole session, not of one command. A refresh that ended before
// this call is therefore already included and needs no further wait.
bool Session::WaitForRefreshes(Clock::time_point deadline) {
  ScanForRefreshes();
  const uint64_t owed = refreshesOwed_;
  const bool ended = Timeline().WaitForCount(yxharness::KindIs("hostlib.ACLUpdateEventNotify"),
                                             owed, Remaining(deadline));
  if (ended) return true;
  const uint64_t seen = Timeline().CountKind("hostlib.ACLUpdateEventNotify");
  if (seen + refreshesMissed_ < owed) {
    // With 3 owed and 1 seen, 2 are missing and reported, and refreshesMissed_ becomes 2. A later
    // call with the same numbers finds 1 + 2 equal to 3 and reports nothing more, though it still
    // returns false and so ends Settle.
    const uint64_t missing = owed - seen - refreshesMissed_;
    refreshesMissed_ += missing;
    Fail("the module owes " + std::to_string(missing) +
         " ACL refresh end(s) (ACLUpdateEventNotify) that did not come in time");
  }
  return false;
}

void Session::WaitForListeners(Clock::time_point deadline) {
  if (noAnswerCalls_) return;
  for (auto& [name, slotPointer] : tasks_.Slots()) {
    TaskSlot& slot = *slotPointer;
    // A task another thread may finish at any moment is not touched from here; neither is one
    // whose listener acts (its reactions may finish it on the worker).
    if (slot.shared) continue;
    if (TaskListener* listener = slot.listener; listener != nullptr && listener->HasReactions()) {
      continue;
    }
    IYXIQTask* const task = slot.task;
    // A call is awaited if the task exists, its listener is set to listen, and it already has a
    // result. A task still without an answer is passed over, so sending one does not hold up the
    // script here.
    if (task == nullptr || !slot.listening || !task->HasResult()) continue;
    std::string result;
    if (task->GetResult(&result) != 0) continue;
    // An answer counts as new if it is the first one or its text differs from the one known. The
    // call may have come before this check, so the search starts at the window of the current
    // command and not at this moment.
    if (!slot.hasKnownResult || result != slot.knownResult) {
      slot.knownResult = result;
      slot.hasKnownResult = true;
      slot.awaitFrom = windowStart_;
      slot.notified = false;
    }
    if (slot.notified) continue;
    const bool called =
        Timeline()
            .WaitFor(
                yxharness::KindWith("listener.OnIQTaskEvent",
                                    {{"task", name}, {"code", "2"}, {"text", slot.knownResult}}),
                Remaining(deadline), slot.awaitFrom)
            .has_value();
    // Set after a timeout as well, so a missing call is reported once and not again after each
    // following command.
    slot.notified = true;
    if (!called) Fail("the listener of task " + name + " was not called with its answer in time");
  }
}

void Session::Settle() {
  const Clock::time_point deadline = Clock::now() + kSettleLimit;
  // No real size equals this start value, so a normal run makes at least two passes with 25 ms
  // between them. If the timeline has 40, 43 and 43 records at the end of successive passes, the
  // third pass returns.
  uint64_t lastSize = UINT64_MAX;
  while (Clock::now() < deadline) {
    if (yxharness::QueryChannel* channel = harness_.Channel()) {
      // The channel comes first because its deliveries are what can start refreshes and listener
      // calls; those can be counted once the deliveries are through.
      if (!channel->WaitIdle(Remaining(deadline))) {
        Fail("the query channel still had deliveries after " +
             std::to_string(kSettleLimit.count()) + " ms");
        return;
      }
    }
    if (!WaitForRefreshes(deadline)) return;
    WaitForListeners(deadline);
    // Done before the size is read, so a newly struck fault makes the timeline longer and leads to
    // another pass.
    RecordStruckFaults();
    const uint64_t size = Timeline().Size();
    if (size == lastSize) return;
    lastSize = size;
    yxplatform::SleepMs(kQuietMs);
  }
}

// ---- output ---------------------------------------------------------------------------------

std::string Session::FormatRecord(const Record& record) const {
  if (options_.json) return JsonLine(record);
  std::string line = EscapeNonUtf8(record.ToLine(false));
  // The session's own thread goes without saying; every other thread is named.
  if (!record.thread.empty() && record.thread != "main") line = "[" + record.thread + "] " + line;
  if (!options_.showTime) return line;
  char time[32];
  // Right-aligned in six columns, so 42 ms gets four leading blanks and the lines stay in step. A
  // 64-bit number needs at most 20 characters, which with the blank and the terminator fits the
  // 32.
  std::snprintf(time, sizeof time, "%6lld ", static_cast<long long>(record.ms));
  return time + line;
}

void Session::PrintPending() {
  // The cursor and the stream are changed under one lock, so a record is not printed twice when
  // two threads get here together.
  std::lock_guard<std::recursive_mutex> guard(outMutex_);
  for (const Record& record : Timeline().Since(printedUpTo_)) {
    printedUpTo_ = record.seq + 1;
    out_ << FormatRecord(record) << "\n";
  }
}

}  // namespace yxhosttool
