// One IQ task: a request/answer exchange (or a one-off reply) that another module runs through
// the property service. Handed out through IYXIQTask; the task manager that made it owns it and
// is the only one that deletes it (after Finish, or at shutdown).
//
// Threads: the owner calls the operations on its own thread (or, from a listener, on whatever
// thread calls the listener). The manager calls the task's own operations below on the channel's
// thread (StoreAnswer), the worker and the owner's thread. Every field of the task is the task's:
// only its own operations read or write it, under the task's small lock, which is held only while
// fields are read or written, never across a listener call or a channel call. The manager may
// call them while it holds its own lock (manager first, then task), never the other way round.
// What the manager files the task under (its id and the key of its target) is the manager's. The
// has-result flag is atomic besides: set after the result text is stored, read by HasResult
// without any lock.
//
// A listener is called with no lock of the module held, so it may call any operation of any
// task and the service. An exception it throws is caught and dropped. Every call of a listener is
// counted as under way from the moment it is decided (under the lock, with the listener read and
// the task found unfinished) until it returns. Finish marks the task finished first, so that no
// call is decided after it, and then waits for the calls under way on other threads: once Finish
// returned no listener of the task is called again. SetListener only replaces the pointer: a call
// decided before it returned may still run with the old listener; every later one uses the new.
//
// Holds keep a finished task from being deleted: a Send under way (which also keeps code 2 back),
// a Finish under way, a listener call under way. The last hold to go hands a finished task back
// to the manager (Release), which deletes it or wakes its worker to.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/query_info.h"
#include "host/string_map.h"
#include "platform/condition_variable.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "yxprop/iiqtaskevent.h"
#include "yxprop/iyxiqtask.h"

class CYXIQTaskManager;

class CYXIQTask final : public IYXIQTask {
 public:
  // Listener codes.
  static constexpr int32_t kQuerySet = 0;
  static constexpr int32_t kSent = 1;
  static constexpr int32_t kAnswered = 2;

  // What keeps a finished task alive.
  enum class Hold { kSend, kFinish, kCall };
  // What the worker's pass finds in the task.
  enum class PassAction { kNone, kSkip, kDelete, kCallBack };

  // `sequence` orders the task in its manager's queue. A task without a manager (never handed
  // out by CreateTask) cannot be sent and is filed nowhere.
  CYXIQTask(CYXIQTaskManager* manager, uint64_t sequence);
  ~CYXIQTask();
  CYXIQTask(const CYXIQTask&) = delete;
  CYXIQTask& operator=(const CYXIQTask&) = delete;

  // The number of tasks alive in the process, for checks that tasks are deleted.
  static uint64_t LiveCount();

  // IYXIQTask, in slot order. No exception leaves any of them.
  //
  // Replaces the listener, waiting for nothing; ignored once the task is finished.
  int32_t SetListener(IIQTaskEvent* listener) override;
  // The target; the manager files the task under it at once. -1 when memory ran out: nothing
  // is changed.
  int32_t SetTo(const char* to) override;
  // Reply mode with the caller's id; the manager files the task under that id at once.
  int32_t SetReplyTo(const char* id, const char* to) override;
  // Copies both maps (null maps read as empty), then calls the listener with code 0. -1 when
  // the copies cannot be allocated: nothing is changed and no listener is called.
  int32_t SetQuery(const char* type, const char* xmlns, const StringMap* attributes,
                   const StringMap* extra) override;
  // Sends through the manager, calls the listener with code 1 (no lock held; not once the task
  // is finished), and in reply mode finishes the task as Finish does (waiting for its listener's
  // calls on other threads). While it runs the worker passes the task
  // over (no code 2, no deletion); when it ends the worker is woken again if an answer came
  // meanwhile. A task finished meanwhile may be gone once Send returns, never before. 0 sent,
  // -1 not.
  int32_t Send() override;
  bool HasResult() override;
  // A copy of the latest answer, taken under the task's lock so that an answer arriving
  // meanwhile cannot tear it. -1 without an answer, without `out` or when the copy cannot be
  // allocated, with `out` untouched.
  int32_t GetResult(std::string* out) override;
  // Marks the task finished and drops its listener, then waits for the listener calls of the
  // task under way on other threads (not for one this thread is inside); the task may be gone
  // when this returns.
  int32_t Finish() override;

  // For the manager.
  uint64_t Sequence() const { return sequence_; }
  bool IsReply() const;
  bool IsFinished() const;
  // Counts a hold on the task.
  void TakeHold(Hold hold);
  // Lets a hold go; true when the task is finished and nothing holds it any more.
  bool DropHold(Hold hold);
  // Finished and held by nothing: the worker (or, without a wake-up event, the manager) may
  // delete it.
  bool Disposable() const;
  // Marks the task finished and drops its listener: no listener call is decided from now on.
  void MarkFinished();
  // The end of a Send: a reply is finished, the send's hold let go. `disposable`: finished and
  // held by nothing now; `answered`: unfinished, no Send left under way and an answer waiting.
  struct SendEnd {
    bool disposable = false;
    bool answered = false;
  };
  SendEnd EndSend();
  // Waits until no listener call of the task is under way on another thread.
  void AwaitCallsOfOtherThreads();
  // For the worker, under the manager's lock: kSkip while a Send is under way; kDelete for a
  // finished task held by nothing, kNone for one still held; kCallBack (with the listener and a
  // copy of the result, the call counted as under way) for an answered task with a listener.
  // May throw std::bad_alloc for the copy, changing nothing.
  PassAction ActionForPass(IIQTaskEvent** listener, std::string* text);
  // Makes a call that ActionForPass decided, then lets its hold go.
  void RunCall(IIQTaskEvent* listener, int32_t code, const char* text);
  // Stores `answer` as the result, then sets the has-result flag. May throw std::bad_alloc,
  // leaving the task as it was.
  void StoreAnswer(std::string_view answer);
  // Hands the IQ to `channel` without holding the lock (the fields are copied first); a reply
  // goes out with `replyId`. 0 when it went out; then, for a request, `newId` holds the id the
  // channel reported.
  int32_t SendThrough(IQueryInfo& channel, const std::string& replyId, std::string* newId) const;

 private:
  // Calls the listener with `code` unless there is none or the task is finished.
  void NotifyIfListening(int32_t code);
  // How many listener calls of this task the calling thread is inside.
  int CallsOfThisThread() const;

  mutable yxplatform::Mutex lock_;
  // Signalled when a listener call of this task ends.
  yxplatform::ConditionVariable callEnded_{&lock_};

  bool replyMode_ YX_GUARDED_BY(lock_) = false;
  CYXIQTaskManager* const manager_;
  std::string to_ YX_GUARDED_BY(lock_);
  bool finished_ YX_GUARDED_BY(lock_) = false;
  // Sends, Finishes and listener calls under way.
  int sends_ YX_GUARDED_BY(lock_) = 0;
  int finishes_ YX_GUARDED_BY(lock_) = 0;
  int calls_ YX_GUARDED_BY(lock_) = 0;
  IIQTaskEvent* listener_ YX_GUARDED_BY(lock_) = nullptr;
  std::string type_ YX_GUARDED_BY(lock_);
  std::string xmlns_ YX_GUARDED_BY(lock_);
  StringMap attributes_ YX_GUARDED_BY(lock_);
  StringMap extra_ YX_GUARDED_BY(lock_);
  std::atomic<bool> hasResult_{false};
  std::string result_ YX_GUARDED_BY(lock_);

  const uint64_t sequence_;
};

// Calls `listener` and drops whatever it throws: another module's fault must not leave the
// module's threads or reach the caller of a task operation.
void NotifyListener(IIQTaskEvent* listener, int32_t code, const char* text) noexcept;
