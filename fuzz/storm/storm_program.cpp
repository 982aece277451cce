/*
 * Converts storm programs between fuzzer bytes, a list of steps and readable text. Decode and
 * Encode are the byte pair, Parse and Print the text pair, and all four work through the Program
 * struct. They share constant tables: one gives each operation its name and argument labels,
 * another lists what each actor may run, and a third maps symbolic values to numbers for Parse. No
 * state changes between calls, so they may be called in any order. The position of an operation in
 * its actor's list is its byte encoding, so editing those lists changes what existing byte inputs
 * mean.
 */
#include "fuzz/storm/storm_program.h"

#include <array>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <sstream>

namespace storm {
namespace {

struct OpInfo {
  Op op;
  const char* name;
  // Unused arguments must come last: Print skips them and Parse fills a, b and c by position, so a
  // null before a used name would shift the later values.
  std::array<const char*, 3> args;  // null: the argument is not used
};

// Rows stand in the order of the Op enum, because Info indexes the table by the enum's value.
constexpr OpInfo kOps[] = {
    {Op::kCreate, "create", {"slot", "listener", nullptr}},
    {Op::kTarget, "target", {"slot", "to", nullptr}},
    {Op::kReply, "reply", {"slot", "id", "to"}},
    {Op::kQuery, "query", {"slot", nullptr, nullptr}},
    {Op::kSend, "send", {"slot", nullptr, nullptr}},
    {Op::kResult, "result", {"slot", nullptr, nullptr}},
    {Op::kFinish, "finish", {"slot", nullptr, nullptr}},
    {Op::kListen, "listen", {"slot", "which", nullptr}},
    {Op::kHold, "hold", {"path", nullptr, nullptr}},
    {Op::kRead, "read", {"passes", nullptr, nullptr}},
    {Op::kValue, "value", {"key", "node", "size"}},
    {Op::kLookup, "lookup", {"contact", "answer", nullptr}},
    {Op::kEvent, "event", {"which", nullptr, nullptr}},
    {Op::kRequest, "request", {"which", nullptr, nullptr}},
    {Op::kToken, "token", {"which", "holder", nullptr}},
    {Op::kAwaitCallBack, "await-callback", {"slot", nullptr, nullptr}},
    {Op::kAnswer, "answer", {"slot", "from", "kind"}},
    {Op::kForge, "forge", {"id", "from", "kind"}},
    {Op::kAcl, "acl", {"interval", "values", "serial"}},
    {Op::kKbs, "kbs", {"entries", "from", "names"}},
    {Op::kPush, "push", {"which", nullptr, nullptr}},
    {Op::kSync, "sync", {"actor", "steps", nullptr}},
    {Op::kPause, "pause", {"units", nullptr, nullptr}},
    {Op::kShutdown, "shutdown", {nullptr, nullptr, nullptr}},
    {Op::kStartCore, "start-core", {"faults", nullptr, nullptr}},
    {Op::kStartNull, "start-null", {nullptr, nullptr, nullptr}},
};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(std::size(kOps) == static_cast<size_t>(Op::kCount));

// Op::kCount is not an operation and must not be passed: it would index one past the table.
const OpInfo& Info(Op op) { return kOps[static_cast<size_t>(op)]; }

// What each kind of actor runs; a step's operation byte picks from its actor's list.
const std::vector<Op>& OpsOf(Actor actor) {
  // Order and length both belong to the byte format. With these 18 entries a host's operation byte
  // 20 picks index 2, kReply; adding an entry changes the divisor and so moves other bytes too.
  static const std::vector<Op> host = {
      Op::kCreate, Op::kTarget, Op::kReply,  Op::kQuery,   Op::kSend,  Op::kResult,
      Op::kFinish, Op::kListen, Op::kHold,   Op::kRead,    Op::kValue, Op::kLookup,
      Op::kEvent,  Op::kRequest, Op::kToken, Op::kAwaitCallBack, Op::kSync, Op::kPause};
  static const std::vector<Op> channel = {Op::kAnswer, Op::kForge, Op::kAcl, Op::kKbs,
                                          Op::kPush,   Op::kSync,  Op::kPause};
  static const std::vector<Op> life = {Op::kShutdown, Op::kStartCore, Op::kStartNull};
  if (actor == Actor::kChannel) return channel;
  if (actor == Actor::kLife) return life;
  return host;
}

// One flat set of names serves every argument, so a name must be unique across all groups, and
// Parse does not check that it suits the argument it is given for. In an initializer list the map
// keeps the first of two equal keys and silently ignores the second.
const std::map<std::string, int>& Symbols() {
  static const std::map<std::string, int> symbols = {
      // actors (sync)
      {"t0", 0}, {"t1", 1}, {"t2", 2}, {"ch", 3}, {"life", 4},
      // listener behaviours
      {"finish-own", kFinishOwn}, {"swap", kSwap}, {"wait-owner", kWaitOwner},
      {"wait-channel", kWaitChannel}, {"throw", kThrow}, {"finish-other", kFinishOther},
      {"read-result", kReadResult}, {"block", kBlock}, {"plain", 0},
      // host faults
      {"throw-unregister", kThrowUnregister}, {"throw-remove", kThrowRemove},
      {"slow-fire", kSlowFire}, {"throw-send-event", kThrowSendEvent},
      {"no-refresh-thread", kNoRefreshThread}, {"slow-channel", kSlowChannel},
      {"throw-channel", kThrowChannel}, {"no-wake-event", kNoWakeEvent}, {"no-faults", 0},
      // targets and senders
      {"to-server", 0}, {"to-peer", 1}, {"to-user", 2}, {"to-other", 3},
      {"from-none", 0}, {"from-domain", 1}, {"from-user", 2}, {"from-user-full", 3},
      {"from-peer", 4}, {"from-peer-res", 5}, {"from-peer-case", 6}, {"from-stranger", 7},
      {"from-other", 8},
      // answer kinds
      {"result", 0}, {"error", 1}, {"set", 2}, {"get", 3}, {"broken", 4},
      // intervals, paths, keys
      {"interval-missing", 0}, {"interval-0", 1}, {"interval-letters", 2}, {"interval-day", 3},
      {"interval-negative", 4}, {"interval-1", 5},
      {"acl", 0}, {"corp", 1}, {"addons", 2}, {"kbs", 3}, {"empty-path", 4},
      {"key-interval", 0}, {"key-sn", 1}, {"key-v0", 2}, {"key-missing", 3},
      {"node-acl", 0}, {"node-corp", 1},
      // listeners, lookups, events, requests, tokens, pushes
      {"listen-none", 0}, {"listen-first", 1}, {"listen-second", 2},
      {"answered", 0}, {"web-only", 1}, {"no-resource", 2},
      {"ev100", 0}, {"ev101-clear", 1}, {"ev101-uid", 2}, {"ev124", 3},
      {"kb-query", 0}, {"ad-query", 1}, {"kind23", 2}, {"command", 3}, {"reserved", 4},
      {"issue", 0}, {"check", 1}, {"revoke", 2},
      {"ad-answer", 0}, {"ad-push", 1}, {"bind-off", 2}, {"bind-on", 3}, {"settings", 4},
  };
  return symbols;
}

// A value: a number, a symbol, or flags joined by '|'; an optional "name=" before it is only
// for the reader.
std::optional<int> ParseValue(std::string token) {
  const size_t equals = token.find('=');
  if (equals != std::string::npos) token = token.substr(equals + 1);
  int value = 0;
  std::stringstream flags(token);
  std::string part;
  while (std::getline(flags, part, '|')) {
    // A leading or doubled bar gives an empty part. Without this test strtol would stop at its
    // terminator at once and the part would pass as the number 0.
    if (part.empty()) return std::nullopt;
    char* end = nullptr;
    // Base 0 also accepts hexadecimal and octal: 0x10 is 16 and 010 is 8.
    const long number = std::strtol(part.c_str(), &end, 0);
    // Only a part that is a number to its last character counts as one; anything else, such as
    // "t0", is looked up as a symbol.
    if (*end == '\0') {
      value |= static_cast<int>(number);
      continue;
    }
    const auto found = Symbols().find(part);
    if (found == Symbols().end()) return std::nullopt;
    // Parts are combined with OR, not added: "does=finish-own|throw" gives 1 | 16 = 17, and naming
    // a flag twice changes nothing.
    value |= found->second;
  }
  return value;
}

std::optional<Actor> ActorNamed(const std::string& name) {
  for (int i = 0; i < kActors; ++i) {
    if (name == ActorName(static_cast<Actor>(i))) return static_cast<Actor>(i);
  }
  return std::nullopt;
}

}  // namespace

// The names follow the Actor enum's order, and Symbols repeats them with the same numbers for
// sync's argument; keep the three in step.
const char* ActorName(Actor actor) {
  static const char* const names[] = {"t0", "t1", "t2", "ch", "life"};
  return names[static_cast<int>(actor) % kActors];
}

const char* OpName(Op op) { return Info(op).name; }

const char* TargetText(Target target) {
  static const char* const texts[] = {"", "peer@example.com/desk", "me@example.com",
                                      "other@example.org/x"};
  return texts[static_cast<int>(target) % static_cast<int>(Target::kCount)];
}

// Indexed by the Sender enum, so the order must match. Callers must handle the null of kNone.
const char* SenderText(Sender sender) {
  static const char* const texts[] = {nullptr,
                                      "example.com",
                                      "me@example.com",
                                      "me@example.com/home",
                                      "peer@example.com/desk",
                                      "peer@example.com/other",
                                      "PEER@Example.COM/desk",
                                      "stranger@example.org/x",
                                      "other@example.org/x"};
  return texts[static_cast<int>(sender) % static_cast<int>(Sender::kCount)];
}

// Empty input gives no faults and no steps. The arguments are kept as raw bytes; whoever runs the
// step reduces them to their ranges.
Program Decode(const uint8_t* data, size_t size) {
  Program program;
  if (size == 0) return program;
  program.faults = data[0];
  // Only whole steps are read: 11 bytes give steps at offsets 1 and 6, and a tail shorter than
  // five bytes is ignored. Bytes past the step limit are ignored too.
  for (size_t at = 1; at + 5 <= size && program.steps.size() < kMostSteps; at += 5) {
    Step step;
    step.actor = static_cast<Actor>(data[at] % kActors);
    const std::vector<Op>& ops = OpsOf(step.actor);
    // Actor byte 8 is 8 % 5 = 3, the channel; operation byte 9 is then 9 % 7 = 2, kAcl.
    step.op = ops[data[at + 1] % ops.size()];
    step.a = data[at + 2];
    step.b = data[at + 3];
    step.c = data[at + 4];
    program.steps.push_back(step);
  }
  return program;
}

// Writes reduced actor and operation bytes, so decoded input need not come back byte for byte,
// though its steps do. All steps are written, while Decode reads back at most kMostSteps.
std::vector<uint8_t> Encode(const Program& program) {
  std::vector<uint8_t> bytes{program.faults};
  for (const Step& step : program.steps) {
    const std::vector<Op>& ops = OpsOf(step.actor);
    // The step's operation must be in its actor's list, as it is for steps from Decode and Parse.
    size_t index = 0;
    while (index < ops.size() && ops[index] != step.op) ++index;
    bytes.push_back(static_cast<uint8_t>(step.actor));
    bytes.push_back(static_cast<uint8_t>(index));
    bytes.insert(bytes.end(), {step.a, step.b, step.c});
  }
  return bytes;
}

std::string Print(const Program& program) {
  std::ostringstream out;
  out << "faults " << static_cast<int>(program.faults) << "\n";
  for (const Step& step : program.steps) {
    const OpInfo& info = Info(step.op);
    out << ActorName(step.actor) << " " << info.name;
    const uint8_t values[3] = {step.a, step.b, step.c};
    for (int i = 0; i < 3; ++i) {
      // The cast makes the stream write a number; a uint8_t would come out as a character.
      if (info.args[i] != nullptr) out << " " << info.args[i] << "=" << static_cast<int>(values[i]);
    }
    out << "\n";
  }
  return out.str();
}

// Skipped lines still count towards the reported line number. A text without steps is a valid
// program, and `error` may be null.
std::optional<Program> Parse(std::string_view text, std::string* error) {
  Program program;
  std::istringstream lines{std::string(text)};
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> tokens;
    for (std::string word; words >> word;) tokens.push_back(word);
    if (tokens.empty()) continue;
    const auto fail = [&](const std::string& why) {
      if (error) *error = "line " + std::to_string(number) + ": " + why;
      return std::nullopt;
    };
    // Accepted on any line; the last one wins.
    if (tokens[0] == "faults") {
      const std::optional<int> faults = tokens.size() == 2 ? ParseValue(tokens[1]) : std::nullopt;
      if (!faults) return fail("faults takes one value");
      program.faults = static_cast<uint8_t>(*faults);
      continue;
    }
    const std::optional<Actor> actor = ActorNamed(tokens[0]);
    if (!actor || tokens.size() < 2) return fail("an actor and an operation");
    Step step;
    step.actor = *actor;
    bool known = false;
    // Searching only this actor's list refuses an operation that belongs to another, such as "t0
    // shutdown".
    for (Op op : OpsOf(*actor)) {
      if (tokens[1] == OpName(op)) {
        step.op = op;
        known = true;
      }
    }
    if (!known) return fail("no operation '" + tokens[1] + "' for " + tokens[0]);
    uint8_t* values[3] = {&step.a, &step.b, &step.c};
    // Keeps the index into `values` below 3. Values left out stay 0.
    if (tokens.size() > 5) return fail("at most three values");
    // Position decides, not the label: "ch answer slot=2 from=from-peer kind=error" sets a = 2, b
    // = 4, c = 1. Each value is then cut to a byte, so 256 becomes 0 and -1 becomes 255.
    for (size_t i = 2; i < tokens.size(); ++i) {
      const std::optional<int> value = ParseValue(tokens[i]);
      if (!value) return fail("no value '" + tokens[i] + "'");
      *values[i - 2] = static_cast<uint8_t>(*value);
    }
    program.steps.push_back(step);
  }
  return program;
}

}  // namespace storm
