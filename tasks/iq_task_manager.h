// Owns every IQ task of the service, from CreateTask until the worker deletes it. Other modules
// only borrow tasks through IYXIQTask; no interface deletes one. Sends tasks through the query
// channel of the QueryChannelSource it is made with, takes the server's answers for them
// (MatchAnswer) and runs the worker that calls the listeners of answered tasks and deletes
// finished ones.
//
// Owned by the service (CYXProp), which starts it (Start) and stops it (Stop). Threads: callers
// of CreateTask/SendTask/FinishTask (through CreateIQTask and the tasks' operations), the
// channel's thread (MatchAnswer), the worker (OnBaseThreadRun) and shutdown (Stop). One small lock
// guards the queue, what each task is filed under (its id and target key: the manager's, not the
// task's), the index of ids and the pending tasks; each task guards its own fields with a lock of
// its own, taken after this one, and the manager reaches them only through the task's
// operations. Neither lock is held across a listener call or a channel call, so a listener may
// call any task operation and the service, and nobody (the channel's thread in MatchAnswer least
// of all) waits for a listener. Only the worker deletes tasks while a wake-up event exists, and
// never one that something holds (a Send, a Finish or a listener call under way, see
// CYXIQTask).
//
// An answer goes to the first queued task that has the answer's id and a target that fits the
// answer's sender (SenderFits), also when it comes back before SendQuery has returned the id it
// carries. Finding that task, each step of a worker's pass, and creating, sending and finishing a
// task cost the same however long the queue is and however many tasks share the id: nothing
// walks, copies or regrows what is queued already (the hash index grows as hash tables do).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "host/yx_base_thread.h"
#include "platform/condition_variable.h"
#include "platform/manual_reset_event.h"
#include "platform/mutex.h"
#include "platform/poll.h"
#include "platform/thread_annotations.h"
#include "tasks/iq_task.h"
#include "tasks/query_channel_source.h"
#include "tasks/sender_fits.h"
#include "xml/object_pool.h"
#include "xml/stanza_head.h"
#include "yxprop/iyxiqtask.h"

class CYXIQTaskManager : public YXCOMMON::CYXBaseThread {
 public:
  // The worker's sleep between looks at the running flag when there is no wake-up event.
  static constexpr uint32_t kReducedModeSleepMs = 100;

  // `channels` outlives the manager.
  explicit CYXIQTaskManager(const QueryChannelSource& channels);
  // Stop.
  ~CYXIQTaskManager() override;

  // Makes the wake-up event (none when it cannot be made: the reduced mode) and starts the
  // worker, whose start is not checked. Once, before anything else of the manager runs.
  void Start();
  // Stops the worker (it ends after the pass under way) and waits for it, deletes every task and
  // closes the wake-up event. A listener that never returns keeps it waiting: the worker runs the
  // module's code. Safe to call again, and without Start.
  void Stop();

  // One step of the worker. Without a wake-up event: -1 once the running flag is cleared, else
  // sleeps 100 ms and returns 0. With one: waits for it (polling first as long as its PollPolicy
  // says pays), then (if it was signalled) walks the
  // answered and finished tasks in queue order, deleting finished ones that nothing holds and
  // calling every other answered task's listener with code 2 (without the lock; a task whose
  // Send is under way is passed over), resets the event and returns 0. A wake-up from another
  // thread during the pass survives the reset. A listener that never returns keeps the worker,
  // and so Stop, waiting; nothing else waits for it.
  int32_t OnBaseThreadRun() override;
  int32_t OnBaseThreadDestroy() override;

  // Makes a task, appends it to the queue and stores it through `out` when given. 0; -1 when
  // memory ran out (nothing queued, `out` untouched).
  int32_t CreateTask(IYXIQTask** out);
  // Sends `task` through the channel of the manager's QueryChannelSource, holding no lock across
  // the call. A request sent takes the id the channel reports. 0 sent; -1 without task or
  // channel, or when the channel refused or threw (the task's id then stays as it was).
  int32_t SendTask(CYXIQTask* task);
  // Holds `task` (so the worker cannot delete it while this waits), marks it finished and drops
  // its listener, waits for its listener calls under way on other threads, then lets it go:
  // when nothing else holds it, the worker is woken to delete it, or without a wake-up event it
  // is deleted at once. 0.
  int32_t FinishTask(CYXIQTask* task);
  // The start and end of a Send of `task`. At its end a reply is finished; a finished task that
  // nothing holds any more goes as FinishTask says, and an answered one wakes the worker again.
  void BeginSend(CYXIQTask* task);
  void EndSend(CYXIQTask* task);
  // Lets a hold of `task` go (see CYXIQTask); the task may be gone afterwards.
  void Release(CYXIQTask* task, CYXIQTask::Hold hold);
  // Files `task` under the id `*id` (its own when null) and the key of the target `to`. May throw
  // std::bad_alloc, changing nothing.
  void FileUnder(CYXIQTask* task, const std::string* id, const std::string& to)
      YX_EXCLUDES(lock_);
  // Deletes every task and empties the queue. Only once the worker has ended.
  void ClearTasks();
  // Offers the UTF-8 text of one IQ stanza. 1 when a task took it (the text is stored as its
  // result and the worker is woken); -1 when the text is no such stanza, its type is not
  // "result", "error" or "set", or no queued task has its id and fits its sender: nothing
  // changes then.
  int32_t MatchAnswer(const char* answer);
  // The same for a stanza whose head was read from `answer`.
  int32_t MatchAnswer(const char* answer, const yxxml::StanzaHead& head);

  // The wake-up event, made by Start and closed by Stop. Null: the reduced mode.
  yxplatform::ManualResetEvent* WakeEvent() const;

  // The number of queued tasks, finished ones not yet deleted included.
  size_t TaskCount() const;

 private:
  struct Entry;
  // The answered and finished tasks, by sequence (queue order).
  using Pending = std::map<uint64_t, Entry*>;
  // One queued task and what it is filed under: its id (the channel's for a request once sent,
  // the caller's for a reply) and the key of its target (TargetKey); and its entry among the
  // pending ones, made with it and held here while the task is not filed there, so that filing
  // it (on the channel's thread too) allocates nothing and costs the same at any queue length.
  struct Entry {
    std::unique_ptr<CYXIQTask> task;
    std::string id;
    std::string targetKey;
    Pending::node_type pendingEntry;
  };
  // By sequence, which is creation order.
  using Queue = std::map<uint64_t, Entry>;
  // The tasks filed under one id and target key, by sequence (that is, in queue order).
  using Bucket = std::map<uint64_t, Queue::iterator>;
  // The buckets of one id, by target key.
  using Targets = std::unordered_map<std::string, Bucket>;
  using Index = std::unordered_map<std::string, Targets>;
  // What a task leaves behind when it is taken out of the queue and the index: the task and
  // every entry that held it, freed by whoever holds this, after the lock is left.
  struct Unlinked {
    Queue::node_type task;
    Pending::node_type pending;
    Bucket::node_type filed;
    Targets::node_type target;  // the entry of its id and key, when it was the last there
    Index::node_type id;        // the entry of its id, when it was the last there
  };
  // What matching an answer writes, kept between answers so that their room is reused; the keys
  // the sender fits are worked out again only when the user or the sender differs from the
  // previous answer's (a burst of answers comes from one sender).
  struct MatchScratch {
    std::u16string signedInUser;
    std::string signedInUserUtf8;
    FittingTargets fitting;
    bool fittingKnown = false;  // `fitting` is that of `fittingUser` and `fittingFrom`
    std::u16string fittingUser;
    std::string fittingFrom;
  };
  using Clock = std::chrono::steady_clock;

  // MatchAnswer for an iq of jabber:client whose head was read.
  int32_t MatchIq(const char* answer, const yxxml::StanzaHead& head) YX_EXCLUDES(lock_);
  // The match itself, with room from the pool. May throw std::bad_alloc, changing nothing.
  int32_t StoreWithReceiver(const char* answer, const yxxml::StanzaHead& head,
                            MatchScratch& scratch) YX_EXCLUDES(lock_);
  // The keys of the targets that an answer from `from` fits for the user in `scratch`.
  static const FittingTargets& FittingFor(const std::string& from, MatchScratch& scratch);
  // Files the task at `position` under `id` and `targetKey`. May throw std::bad_alloc, changing
  // nothing.
  void FileLocked(Queue::iterator position, std::string id, std::string targetKey)
      YX_REQUIRES(lock_);
  // Takes the task filed under `entry`'s keys and `sequence` out of the index.
  void UnfileLocked(const Entry& entry, uint64_t sequence) YX_REQUIRES(lock_);
  // Takes the task at `position` out of the queue, the index and the pending ones.
  Unlinked Unlink(Queue::iterator position) YX_REQUIRES(lock_);
  // The queue position of a queued task; end() when `task` is not queued.
  Queue::iterator PositionOf(const CYXIQTask* task) YX_REQUIRES(lock_);
  // One pass of the worker after a wait that began at `waitBegan`, and its steps under the lock:
  // its start (which tells the worker's PollPolicy how soon the signal came after the wait
  // began), the next task after `cursor` to call back (deleting finished ones on the way), and
  // the end of the pass.
  void RunPass(yxplatform::ManualResetEvent& event, Clock::time_point waitBegan)
      YX_EXCLUDES(lock_);
  void BeginPass(Clock::time_point waitBegan) YX_REQUIRES(lock_);
  // Null when there is none, or when it took a finished task out into `*gone` first: the pass
  // frees that after leaving the lock and looks again.
  CYXIQTask* NextCallBack(uint64_t* cursor, IIQTaskEvent** listener, std::string* text,
                          Unlinked* gone) YX_REQUIRES(lock_);
  void EndPass(yxplatform::ManualResetEvent& event) YX_REQUIRES(lock_);
  // Wakes the worker: sets the wake-up event, or, while a pass runs, has the pass leave it set
  // at its end. `survivePass`: also when this is the pass's own thread, which would otherwise
  // reset it at the end.
  void Wake(bool survivePass) YX_REQUIRES(lock_);
  // The finished task at `position`, which nothing holds, goes: the worker is woken for it, or
  // without a wake-up event it is deleted now.
  void Dispose(Queue::iterator position) YX_REQUIRES(lock_);
  // Whether a send that began on another thread before `ticket` was drawn has not yet filed its
  // id. (A channel that answers on the sending thread itself finds the id not filed yet.)
  bool SendBegunBefore(uint64_t ticket) const YX_REQUIRES(lock_);
  // Files the task at `position` among the pending ones, with the entry it was made with.
  void MarkPending(Queue::iterator position) noexcept YX_REQUIRES(lock_);
  // The position of the first queued task filed under `id` and one of the `fitting` target keys;
  // the end of the queue when none.
  Queue::iterator FindReceiver(const std::string& id, const FittingTargets& fitting)
      YX_REQUIRES(lock_);
  // The wake-up event given (Start) and taken (Stop), only while no worker runs.
  void SetWakeEvent(std::unique_ptr<yxplatform::ManualResetEvent> event) YX_EXCLUDES(lock_);
  void CloseWakeEvent() YX_EXCLUDES(lock_);

  const QueryChannelSource& channels_;
  mutable yxplatform::Mutex lock_;
  Queue queue_ YX_GUARDED_BY(lock_);
  Index index_ YX_GUARDED_BY(lock_);
  uint64_t nextSequence_ YX_GUARDED_BY(lock_) = 0;
  Pending pending_ YX_GUARDED_BY(lock_);
  yxxml::ObjectPool<MatchScratch, 4> matchScratch_;
  // The sends under way, by the ticket each drew when it began, with the thread that sends;
  // `sendEnded_` is signalled when one has filed its id.
  std::map<uint64_t, std::thread::id> sendsUnderWay_ YX_GUARDED_BY(lock_);
  uint64_t nextSendTicket_ YX_GUARDED_BY(lock_) = 0;
  yxplatform::ConditionVariable sendEnded_{&lock_};
  // While the worker runs a pass (on `passThread_`); a wake-up the pass must not swallow.
  bool inPass_ YX_GUARDED_BY(lock_) = false;
  std::thread::id passThread_ YX_GUARDED_BY(lock_);
  bool wakeAfterPass_ YX_GUARDED_BY(lock_) = false;
  // When the event was first set since the last pass began (the epoch when not by Wake), and when
  // the reading of the answer that set it began (sampled: the epoch when not known). The worker
  // learns from them how soon its signals come and what an answer costs the channel's thread.
  Clock::time_point firstSetAt_ YX_GUARDED_BY(lock_);
  Clock::time_point answerReadBegan_ YX_GUARDED_BY(lock_);
  // How long the worker polls before it sleeps: at most what an answer costs the channel's
  // thread, so that waiting for answers never costs the worker more than the answers cost that
  // thread. Only the worker's thread touches it.
  yxplatform::PollPolicy poll_;
  // The worker's copy of the answer it calls a listener with, kept from pass to pass so that its
  // room is reused (up to kKeptTextRoom). Only the worker's thread touches it.
  static constexpr size_t kKeptTextRoom = 64 * 1024;
  std::string passText_;
  // Set and closed while the worker is not running; the worker fetches it under the lock and
  // waits on it without the lock.
  std::unique_ptr<yxplatform::ManualResetEvent> wakeEvent_ YX_GUARDED_BY(lock_);

  // Hosts that run the worker's passes by hand give the event themselves.
  friend struct TaskManagerTestAccess;
};
