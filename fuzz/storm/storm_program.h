// The program of one API-storm input: steps for three host threads, the channel's thread and
// the host's lifecycle, decoded from the fuzzer's bytes, and the same program as text, so that
// seeds are written as text and findings read as text (api_storm_replay --print / --encode).
//
// Bytes: one byte of host faults for the first startup, then steps of five bytes each: actor,
// operation, three arguments. Every byte string decodes to a program (values are taken modulo
// their ranges; a step an actor cannot run is dropped), so the fuzzer's mutations always make
// one. Text: one step a line, "actor operation [name=]value ...", '#' starts a comment; a first
// line "faults F..." gives the first startup's faults. Names of values (a sender, a listener's
// behaviour) stand for their numbers; '|' joins flags.
//
// Values only; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace storm {

// Who runs a step. Host threads call the service; the channel delivers results on its own
// thread; lifecycle steps end a phase and run on the main thread once the others are done.
enum class Actor : uint8_t { kHost0, kHost1, kHost2, kChannel, kLife };
inline constexpr int kHostThreads = 3;
inline constexpr int kActors = 5;

enum class Op : uint8_t {
  // host threads
  kCreate,    // a: slot, b: listener behaviour (Behaviour flags)
  kTarget,    // a: slot, b: target (Target)
  kReply,     // a: slot, b: reply id number, c: target
  kQuery,     // a: slot
  kSend,      // a: slot
  kResult,    // a: slot
  kFinish,    // a: slot
  kListen,    // a: slot, b: 0 none, 1 the first listener, 2 the second
  kHold,      // a: path (Path); GetPropNode, the node read at once and kept for kRead
  kRead,      // a: passes after the first (mod 16); the node of the last kHold read again (not
              // once the host asked for a replacement of the tree since its hand-out)
  kValue,     // a: key (Key), b: 0 acl / 1 corp, c: buffer size
  kLookup,    // a: contact number, b: 0 answered, 1 web resource only, 2 no resource
  kEvent,     // a: 0 event 100, 1 101 code 6, 2 101 code 4, 3 124
  kRequest,   // a: 0 knowledge base, 1 advertisement, 2 request 23, 3 command, 4 reserved
  kToken,     // a: 0 issue, 1 check, 2 revoke; b: holder number
  kAwaitCallBack,  // a: slot; waits (at most 300 ms) until its listener runs code 2
  // the channel's thread
  kAnswer,    // a: slot (its latest id), b: sender (Sender), c: kind (AnswerKind)
  kForge,     // a: id ("q0".."q15", 16..19 "r0".."r3", 20 none), b: sender, c: kind
  kAcl,       // a: interval_time (Interval), b: values (x4), c: serial
  kKbs,       // a: entries (x4), b: sender, c: name set (mod 128); from 128 on, the answer
              // gives its first name once more at its end, with another value
  kPush,      // a: 0 ad answer, 1 ad push, 2 bind off, 3 bind on, 4 settings (22)
  // any actor but the lifecycle
  kSync,      // a: actor, b: steps; waits (at most 500 ms) until that actor has run that many
  kPause,     // a: sleeps a * 50 us
  // the lifecycle
  kShutdown,
  kStartCore,  // a: host faults (Fault flags) of the fresh core, all but kNoWakeEvent
  kStartNull,
  kCount
};

// A listener's behaviour, flags.
enum Behaviour : uint8_t {
  kFinishOwn = 1,      // code 2: finishes its own task
  kSwap = 2,           // code 2: makes the task's other listener the listener
  kWaitOwner = 4,      // code 2: hands a read of the result to the owner's thread, waits 150 ms
  kWaitChannel = 8,    // code 2: waits (at most 100 ms) for the channel's next step
  kThrow = 16,         // every code: throws after its work
  kFinishOther = 32,   // code 2: finishes the task of the next slot, if nobody else does
  kReadResult = 64,    // code 2: reads the result from inside the call
  kBlock = 128,        // every code: takes 1 ms
};

// Host faults of a core, flags.
enum Fault : uint8_t {
  kThrowUnregister = 1,   // UnregisterService throws
  kThrowRemove = 2,       // RemoveHandler throws
  kSlowFire = 4,          // FireEvent takes 1 ms before it delivers
  kThrowSendEvent = 8,    // SendEvent throws
  kNoRefreshThread = 16,  // refresh threads cannot be started
  kSlowChannel = 32,      // every channel send takes 1 ms
  kThrowChannel = 64,     // every third channel send throws
  kNoWakeEvent = 128,     // the task manager's wake-up event cannot be made (the first
                          // startup only: its worker then sleeps 100 ms a pass, which every
                          // Dll_Shutdown waits for, and one such life an input is enough)
};

enum class Target : uint8_t { kServer, kPeer, kUserBare, kOther, kCount };
enum class Sender : uint8_t {
  kNone, kDomain, kUserBare, kUserFull, kPeer, kPeerOtherResource, kPeerOtherCase, kStranger,
  kOther, kCount
};
enum class AnswerKind : uint8_t { kResult, kError, kSet, kGet, kBroken, kCount };
enum class Interval : uint8_t { kMissing, kZero, kLetters, kDay, kNegative, kOne, kCount };
enum class Path : uint8_t { kAcl, kCorp, kAddons, kKbs, kEmpty, kCount };
enum class Key : uint8_t { kInterval, kSerial, kValue0, kMissing, kCount };

struct Step {
  Actor actor = Actor::kHost0;
  Op op = Op::kPause;
  uint8_t a = 0, b = 0, c = 0;
};

struct Program {
  uint8_t faults = 0;  // of the first startup
  std::vector<Step> steps;
};

inline constexpr size_t kMostSteps = 64;
inline constexpr int kSlots = 8;

Program Decode(const uint8_t* data, size_t size);
std::vector<uint8_t> Encode(const Program& program);
std::string Print(const Program& program);
// nullopt, with `error` saying which line, when the text is not a program.
std::optional<Program> Parse(std::string_view text, std::string* error);

const char* ActorName(Actor actor);
const char* OpName(Op op);

// The texts the numbers stand for.
const char* TargetText(Target target);
const char* SenderText(Sender sender);  // null for kNone

}  // namespace storm
