// The storm's IQ tasks as the other modules of a host hold them: a slot per task, with the two
// listeners it may have and the host-side rules that keep the host's own use legal, and the
// listeners, which act from inside their calls as the program's behaviour says.
//
// What the host may do (so that every fault found is the module's): one owner thread runs a
// slot's operations; `use` is held across each of them but Send and Finish. Send runs without
// it, so another thread may finish the task meanwhile (the module defers the deletion until
// Send ends). Finish marks the slot gone under `use` and runs without it. Anyone else (another
// host thread, a listener of another task) acts on the slot only holding `use` (listeners only
// try it) and only while it is not gone. A listener acts on its own task from inside its code 2
// call, during which the module keeps the task: holding `use` (tried), or while the owner is in
// Finish (which waits for that call).
//
// The listeners check, at the start and the end of every call, that no Finish of their task on
// another thread has returned, and that a code 2 answer fits their task (Ledger).
//
// Owned by the Run of one input; any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "fuzz/storm/storm_program.h"
#include "yxprop/iiqtaskevent.h"
#include "yxprop/iyxiqtask.h"

namespace storm {

class Ledger;
struct TaskSlot;

// What a listener needs of the run.
class TaskWorld {
 public:
  virtual Ledger& Answers() = 0;
  virtual TaskSlot& Slot(int slot) = 0;
  // Runs `work` on host thread `host` between its steps; false when that thread is gone or
  // `timeout` passed first (then `work` may still run later, or never).
  virtual bool RunOnHost(int host, void (*work)(TaskSlot&), TaskSlot& slot,
                         std::chrono::milliseconds timeout) = 0;
  // Waits until the channel has run one more of its steps (at most `timeout`).
  virtual void AwaitChannelStep(std::chrono::milliseconds timeout) = 0;

 protected:
  ~TaskWorld() = default;
};

class Listener final : public IIQTaskEvent {
 public:
  Listener(TaskWorld& world, int slot) : world_(world), slot_(slot) {}
  int32_t OnIQTaskEvent(int32_t code, const char* text, int32_t reserved) override;
  // Before the listener is first set on a task.
  void SetBehaviour(uint8_t behaviour) { behaviour_.store(behaviour); }

 private:
  void CheckNotFinished(const char* when);
  void ActInCallBack(const char* text);

  TaskWorld& world_;
  const int slot_;
  std::atomic<uint8_t> behaviour_{0};
};

struct TaskSlot {
  TaskSlot(TaskWorld& world, int index)
      : world(world), index(index), first(world, index), second(world, index) {}

  TaskWorld& world;
  const int index;
  std::atomic<int> owner{-1};
  std::atomic<IYXIQTask*> task{nullptr};  // set once by the owner, under `use`
  std::mutex use;
  bool gone = false;  // finished by someone, or deleted at shutdown; under `use`
  // Made a reply (SetReplyTo): its Send finishes it, so it is gone from the start of that Send
  // for everyone else (or, made a reply during a Send, from then on). Under `use`.
  bool reply = false;
  std::atomic<bool> ownerFinishing{false};
  // The owner's Send: 0 none, 1 called but not yet at the channel, 2 at the channel or past it.
  // Nobody else finishes the task in phase 1: the module cannot know of the send yet.
  std::atomic<int> sendPhase{0};
  // The owner's Send is a reply's (or became one by a SetReplyTo meanwhile), which ends the task
  // and so waits for its listener's calls under way, as Finish does.
  std::atomic<bool> replySend{false};
  // A send of the task has reached the channel: only then can an answer bring a code 2 call.
  std::atomic<bool> reachedChannel{false};
  // Set once a Finish of the task has returned, with the thread that called it.
  std::atomic<bool> finishReturned{false};
  std::atomic<std::thread::id> finisher{};
  // Code 2 calls of the task under way.
  std::atomic<int> inCallBack{0};
  Listener first;
  Listener second;

  // Finish on the calling thread; then the slot is marked as finished by it.
  void FinishNow();
};

}  // namespace storm
