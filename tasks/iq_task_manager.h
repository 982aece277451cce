// Owns every IQ task of the service, from CreateTask until the worker deletes it. Other modules
// only borrow tasks through IYXIQTask; no interface deletes one. Sends tasks through the
// service's query channel, takes the server's answers for them (MatchAnswer) and runs the worker
// that calls the listeners of answered tasks and deletes finished ones.
//
// Owned by the service (CYXProp). Threads: callers of CreateTask/SendTask/FinishTask (through
// CreateIQTask and the tasks' Send and Finish), the channel's thread (MatchAnswer), the worker
// (OnBaseThreadRun) and shutdown (ClearTasks). One re-entrant lock guards the queue, the index
// of ids and the fields of every task; SendTask holds it across the channel call, and the worker
// holds it for a whole pass, listener callbacks included, so a listener may create, send or
// finish tasks but must not wait for another thread that needs the manager.
//
// The queue is a list (stable positions: a pass walks on while listeners change it) in creation
// order. Beside it an index files every task under its id and the key of its target
// (TargetKey), in queue order within each.
//
// An answer is taken only by a task whose target fits the answer's sender (SenderFits): the
// first queued task with the answer's id and a fitting target. A sender fits at most two target
// keys, so that task is the earlier of the first tasks of at most two index entries, found in
// the same time however long the queue is and however many tasks share the id.
//
// A pass has work only for answered and finished tasks; these are also filed in `pending_`, in
// queue order, and a pass walks that alone, doing for them what a walk of the whole queue would,
// in the same order. So a pass, which holds the lock every answer needs, costs what the answered
// tasks cost, not what the queue's length costs.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "host/yx_base_thread.h"
#include "platform/manual_reset_event.h"
#include "platform/recursive_lock.h"
#include "platform/thread_annotations.h"
#include "tasks/iq_task.h"
#include "tasks/sender_fits.h"
#include "xml/xml_element.h"
#include "yxprop/iyxiqtask.h"

class CYXIQTaskManager : public YXCOMMON::CYXBaseThread {
 public:
  // The worker's sleep between looks at the running flag when there is no wake-up event.
  static constexpr uint32_t kReducedModeSleepMs = 100;

  CYXIQTaskManager();
  // Stops a worker that is still running and deletes the tasks that are left.
  ~CYXIQTaskManager() override;

  // One step of the worker. Without a wake-up event: -1 once the running flag is cleared, else
  // sleeps 100 ms and returns 0. With one: waits for it, then (if it was signalled) walks the
  // queue under the lock, deleting finished tasks and calling every other answered task's
  // listener with code 2, resets the event and returns 0.
  int32_t OnBaseThreadRun() override;
  int32_t OnBaseThreadDestroy() override;

  // Makes a task, appends it to the queue and stores it through `out` when given. 0; -1 when
  // memory ran out (nothing queued, `out` untouched).
  int32_t CreateTask(IYXIQTask** out);
  // Sends `task` through the service's query channel, holding the lock across the call. A
  // request sent takes the id the channel reports. 0 sent; -1 without task, service or channel,
  // or when the channel refused (the task's id then stays as it was).
  int32_t SendTask(CYXIQTask* task);
  // For a finished task: wakes the worker to delete it, or without a wake-up event deletes it at
  // once. 0.
  int32_t FinishTask(CYXIQTask* task);
  // Deletes every task and empties the queue. Only once the worker has ended.
  void ClearTasks();
  // Offers the UTF-8 text of one IQ stanza. 1 when a task took it (the text is stored as its
  // result and the worker is woken); -1 when the text is no such stanza, its type is not
  // "result", "error" or "set", or no queued task has its id and fits its sender: nothing
  // changes then.
  int32_t MatchAnswer(const char* answer);
  // The same for a stanza already parsed from `answer`.
  int32_t MatchAnswer(const char* answer, const yxxml::XmlElement& parsed);

  // The wake-up event: given by the service before the worker starts, closed after it ended.
  // Null: the reduced mode.
  void SetWakeEvent(std::unique_ptr<yxplatform::ManualResetEvent> event);
  yxplatform::ManualResetEvent* WakeEvent() const;
  void CloseWakeEvent();

  // The number of queued tasks, finished ones not yet deleted included.
  size_t TaskCount() const;

  // The lock that guards the tasks' fields; taken by the tasks' operations.
  yxplatform::RecursiveLock& TaskLock() YX_RETURN_CAPABILITY(lock_) { return lock_; }

 private:
  friend class CYXIQTask;

  using Queue = std::list<std::unique_ptr<CYXIQTask>>;
  // The tasks filed under one id and target key, by sequence (that is, in queue order).
  using Bucket = std::map<uint64_t, Queue::iterator>;
  // The buckets of one id, by target key.
  using Targets = std::unordered_map<std::string, Bucket>;

  // Gives `task` the id `id` and the target key `targetKey` and files it under them. May throw
  // std::bad_alloc, changing nothing.
  void FileUnder(CYXIQTask* task, std::string id, std::string targetKey);
  // Takes the task at `position` out of the index.
  void Unfile(Queue::iterator position) YX_REQUIRES(lock_);
  // Unlinks the task at `position` from the queue and the index and deletes it. Returns the
  // position after it.
  Queue::iterator DeleteTask(Queue::iterator position) YX_REQUIRES(lock_);
  // The queue position of a queued task; end() when `task` is not queued.
  Queue::iterator PositionOf(const CYXIQTask* task) YX_REQUIRES(lock_);
  // One pass of the worker.
  void RunPass() YX_REQUIRES(lock_);
  // Files the task at `position` among the pending ones. When memory runs out the next pass
  // walks the whole queue to file it instead.
  void MarkPending(Queue::iterator position) noexcept YX_REQUIRES(lock_);
  // The position of the first queued task filed under `id` and one of the `fitting` target keys;
  // the end of the queue when none.
  Queue::iterator FindReceiver(const std::string& id, const FittingTargets& fitting)
      YX_REQUIRES(lock_);

  mutable yxplatform::RecursiveLock lock_;
  Queue queue_ YX_GUARDED_BY(lock_);
  std::unordered_map<std::string, Targets> index_ YX_GUARDED_BY(lock_);
  uint64_t nextSequence_ YX_GUARDED_BY(lock_) = 0;
  // The answered and finished tasks, by sequence (queue order).
  Bucket pending_ YX_GUARDED_BY(lock_);
  // Set when a task could not be filed in `pending_`.
  bool refilePending_ YX_GUARDED_BY(lock_) = false;
  // Set and closed by the service while the worker is not running; the worker fetches it under
  // the lock and waits on it without the lock.
  std::unique_ptr<yxplatform::ManualResetEvent> wakeEvent_ YX_GUARDED_BY(lock_);
};
