// One IQ task: a request/answer exchange (or a one-off reply) that another module runs through
// the property service. Handed out through IYXIQTask; the task manager that made it owns it and
// is the only one that deletes it (after Finish, or at shutdown).
//
// Threads: the owner calls the operations on its own thread (or, from a code 2 callback, on the
// worker). The manager reads and writes the task on the channel's thread (MatchAnswer), the
// worker and the owner's thread. Every field is guarded by the task's own small lock, which is
// held only while fields are read or written, never across a listener call or a channel call;
// the manager may take it while it holds its own lock (manager first, then task), never the
// other way round. The has-result flag is atomic besides: set after the result text is stored,
// read by HasResult without any lock.
//
// A listener is called with no lock of the module held, so it may call any operation of any
// task and the service. An exception it throws is caught and dropped. Two promises hold all the
// same: no code 2 call is made while a Send of the task is under way, and once Finish or
// SetListener has returned the old listener is not called again (both wait for a code 2 call of
// this task that is running on another thread; from inside that call they do not wait).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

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

  // `sequence` orders the task in its manager's queue. A task without a manager (never handed
  // out by CreateTask) cannot be sent.
  CYXIQTask(CYXIQTaskManager* manager, uint64_t sequence);
  ~CYXIQTask();
  CYXIQTask(const CYXIQTask&) = delete;
  CYXIQTask& operator=(const CYXIQTask&) = delete;

  // The number of tasks alive in the process, for checks that tasks are deleted.
  static uint64_t LiveCount();

  // IYXIQTask, in slot order. No exception leaves any of them.
  //
  // Replaces the listener; waits for a code 2 call of the old one running on another thread.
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
  // Sends through the manager, calls the listener with code 1 (no lock held), and in reply mode
  // finishes the task. While it runs the worker passes the task over (no code 2, no deletion);
  // when it ends the worker is woken again if an answer came meanwhile. A task finished
  // meanwhile may be gone once Send returns, never before. 0 sent, -1 not.
  int32_t Send() override;
  bool HasResult() override;
  // A copy of the latest answer, taken under the task's lock so that an answer arriving
  // meanwhile cannot tear it. -1 without an answer, without `out` or when the copy cannot be
  // allocated, with `out` untouched.
  int32_t GetResult(std::string* out) override;
  // Marks the task finished and drops its listener (waiting for a code 2 call of it running on
  // another thread), then tells the manager; the task may be gone when this returns.
  int32_t Finish() override;

 private:
  friend class CYXIQTaskManager;

  // What the worker's pass finds in the task.
  enum class PassAction { kNone, kSkip, kDelete, kCallBack };

  // For the worker, under the manager's lock: kDelete for a finished task that no Send uses,
  // kSkip while a Send is under way, kCallBack (with the listener and a copy of the result, and
  // the task marked as being called back on this thread) for an answered task with a listener.
  // May throw std::bad_alloc for the copy, changing nothing.
  PassAction ActionForPass(IIQTaskEvent** listener, std::string* text);
  // After the code 2 call that ActionForPass allowed: wakes whoever waits for it to end.
  void CallBackEnded();
  // Stores `answer` as the result, then sets the has-result flag. May throw std::bad_alloc,
  // leaving the task as it was.
  void StoreAnswer(std::string_view answer);
  // Hands the IQ to `channel` without holding the lock (the fields are copied first): 0 when it
  // went out; then, for a request, `newId` holds the id the channel reported.
  int32_t SendThrough(IQueryInfo& channel, std::string* newId) const;
  bool IsFinished() const;
  // Marks the task finished and drops its listener; false (nothing changed) while a code 2 call
  // of it runs on another thread.
  bool MarkFinished();
  void AwaitCallBackOfOtherThread();
  bool IsSending() const;
  // Waits, holding `guard` on lock_, until no code 2 call of this task runs on another thread.
  void AwaitCallBackOfOtherThread(yxplatform::MutexLock& guard) YX_REQUIRES(lock_);

  mutable yxplatform::Mutex lock_;
  // Signalled when a code 2 call of this task ends.
  yxplatform::ConditionVariable callBackEnded_{&lock_};

  bool replyMode_ YX_GUARDED_BY(lock_) = false;
  CYXIQTaskManager* const manager_;
  std::string to_ YX_GUARDED_BY(lock_);
  // Changed only by the manager, under its own lock as well, as it files the task under both.
  std::string id_ YX_GUARDED_BY(lock_);
  std::string targetKey_ YX_GUARDED_BY(lock_);  // TargetKey(to_)
  bool finished_ YX_GUARDED_BY(lock_) = false;
  // The number of Send calls under way for this task (a code 1 listener may send again).
  int sendDepth_ YX_GUARDED_BY(lock_) = 0;
  // Set while the worker calls this task's listener with code 2, on `callBackThread_`.
  bool callingBack_ YX_GUARDED_BY(lock_) = false;
  std::thread::id callBackThread_ YX_GUARDED_BY(lock_);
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
