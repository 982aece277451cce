// One IQ task: a request/answer exchange (or a one-off reply) that another module runs through
// the property service. Handed out through IYXIQTask; the task manager that made it owns it and
// is the only one that deletes it (after Finish, or at shutdown).
//
// Threads: the owner calls the operations on its own thread (or, from a code 2 callback, on the
// worker). The manager reads and writes the task on the channel's thread (MatchAnswer) and the
// worker. Every field but the has-result flag is guarded by the manager's re-entrant lock, which
// each operation takes for the moment it touches the task. Send holds it through its code 1
// call, so that no answer is taken (and no code 2 call made) before Send has returned; SetQuery
// calls code 0 outside it. The has-result flag is atomic: set after the result text is stored
// (release), read by HasResult without the lock (acquire).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/query_info.h"
#include "host/string_map.h"
#include "platform/recursive_lock.h"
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
  // out by CreateTask) cannot be sent; its fields are guarded by a lock shared by all such tasks.
  CYXIQTask(CYXIQTaskManager* manager, uint64_t sequence);
  ~CYXIQTask();
  CYXIQTask(const CYXIQTask&) = delete;
  CYXIQTask& operator=(const CYXIQTask&) = delete;

  // IYXIQTask, in slot order.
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
  // Sends through the manager, calls the listener with code 1, and in reply mode finishes the
  // task, all under the manager's lock. A task finished meanwhile (a reply, or by its code 1
  // listener) is handed to the manager only at the end, so it may be gone once Send returns,
  // never before. 0 sent, -1 not.
  int32_t Send() override;
  bool HasResult() override;
  // A copy of the latest answer, taken under the manager's lock so that an answer arriving
  // meanwhile cannot tear it. -1 without an answer, without `out` or when the copy cannot be
  // allocated, with `out` untouched.
  int32_t GetResult(std::string* out) override;
  // Marks the task finished and drops its listener, then tells the manager; the task may be
  // gone when this returns.
  int32_t Finish() override;

 private:
  friend class CYXIQTaskManager;

  // For the manager, which holds its lock around each of these; they take it again (it is
  // re-entrant) so that every access to a guarded field is seen to hold it. The manager reads
  // and writes `id_`, `targetKey_` and `replyMode_` itself, in the same way.
  bool IsFinished() const;
  // True while a Send of the task is under way: the manager must not delete it yet.
  bool IsSending() const;
  // Stores `answer` as the result, then sets the has-result flag. May throw std::bad_alloc,
  // leaving the task as it was.
  void StoreAnswer(std::string_view answer);
  // The listener and a copy of the result, when the worker should call it with code 2.
  IIQTaskEvent* AnsweredListener(std::string* text) const;
  // Hands the IQ to `channel`: 0 when it went out; then, for a request, `newId` holds the id
  // the channel reported.
  int32_t SendThrough(IQueryInfo& channel, std::string* newId) const;

  // The manager's lock.
  yxplatform::RecursiveLock& lock_;

  bool replyMode_ YX_GUARDED_BY(lock_) = false;
  CYXIQTaskManager* const manager_;
  std::string to_ YX_GUARDED_BY(lock_);
  // Changed only by the manager, which files the task under both.
  std::string id_ YX_GUARDED_BY(lock_);
  std::string targetKey_ YX_GUARDED_BY(lock_);  // TargetKey(to_)
  bool finished_ YX_GUARDED_BY(lock_) = false;
  // The number of Send calls under way for this task (a code 1 listener may send again).
  int sendDepth_ YX_GUARDED_BY(lock_) = 0;
  IIQTaskEvent* listener_ YX_GUARDED_BY(lock_) = nullptr;
  std::string type_ YX_GUARDED_BY(lock_);
  std::string xmlns_ YX_GUARDED_BY(lock_);
  StringMap attributes_ YX_GUARDED_BY(lock_);
  StringMap extra_ YX_GUARDED_BY(lock_);
  std::atomic<bool> hasResult_{false};
  std::string result_ YX_GUARDED_BY(lock_);

  const uint64_t sequence_;
};
