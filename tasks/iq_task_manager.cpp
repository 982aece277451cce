#include "tasks/iq_task_manager.h"

#include <algorithm>
#include <new>
#include <utility>

#include "host/result_codes.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "xml/xml_names.h"

namespace {

bool IsAnswerType(const std::string& type) {
  return type == yxxml::STR_RESULT || type == yxxml::STR_ERROR || type == yxxml::STR_SET;
}

}  // namespace

CYXIQTaskManager::CYXIQTaskManager(const QueryChannelSource& channels) : channels_(channels) {}

// The service stops the manager before it destroys it; a worker it did not stop must not run on
// into a destroyed object.
CYXIQTaskManager::~CYXIQTaskManager() { Stop(); }

void CYXIQTaskManager::Start() {
  SetWakeEvent(yxplatform::ManualResetEvent::Create(false));
  if (yxplatform::ManualResetEvent* event = WakeEvent()) event->Reset();
  CreateBaseThread();
}

// The shutdown's wake-up may be swallowed by a pass under way; the worker then stops all the
// same, as the running flag is cleared before the base decides to call the next step.
void CYXIQTaskManager::Stop() {
  running.store(0);
  if (yxplatform::ManualResetEvent* event = WakeEvent()) event->Set();
  DestroyBaseThread();
  ClearTasks();
  CloseWakeEvent();
}

int32_t CYXIQTaskManager::OnBaseThreadRun() {
  yxplatform::ManualResetEvent* const event = WakeEvent();
  if (event == nullptr) {
    if (running.load() == 0) return -1;
    yxplatform::SleepMs(kReducedModeSleepMs);
    return 0;
  }
  const Clock::time_point began = Clock::now();
  if (event->Wait(yxplatform::ManualResetEvent::kInfinite, poll_.Window()) !=
      yxplatform::WaitResult::kSignaled) {
    poll_.Record(Clock::now() - began, false);
    return 0;
  }
  RunPass(*event, began);
  return 0;
}

int32_t CYXIQTaskManager::OnBaseThreadDestroy() { return CYXBaseThread::OnBaseThreadDestroy(); }

// A pass has work only for answered and finished tasks; these are also filed in `pending_`, in
// queue order, and a pass walks that alone, doing for them what a walk of the whole queue would,
// in the same order. So a pass costs what the answered tasks cost, not what the queue's length
// costs, and each of its steps holds the lock every answer needs only for a few lookups.
//
// The pass walks the pending tasks by a sequence cursor, taking the lock for each step and
// leaving it for every listener call, so that answers, sends and new tasks go on meanwhile.
// Entries filed behind the cursor during a call are reached in this pass, as the tasks behind it
// in the queue would be; only this walk deletes while a wake-up event exists.
//
// Finished tasks are taken out under the lock and freed without it: freeing a task's texts and
// entries is no work for a lock that every answer needs. The tasks themselves are freed once the
// pass has made its calls, so that an answered task behind a finished one is not kept waiting.
void CYXIQTaskManager::RunPass(yxplatform::ManualResetEvent& event, Clock::time_point waitBegan) {
  uint64_t cursor = 0;
  Queue finished;
  for (bool starting = true;; starting = false) {
    IIQTaskEvent* listener = nullptr;
    CYXIQTask* task = nullptr;
    Unlinked gone;
    {
      yxplatform::MutexLock guard(lock_);
      if (starting) BeginPass(waitBegan);
      task = NextCallBack(&cursor, &listener, &passText_, &gone);
      if (task == nullptr && !gone.task.empty()) {
        finished.insert(std::move(gone.task));
        continue;
      }
      if (task == nullptr) {
        EndPass(event);
        break;
      }
    }
    // The copy stays valid through the call whatever the listener does; the call holds the task
    // until it has returned, and only this thread deletes tasks.
    task->RunCall(listener, CYXIQTask::kAnswered, passText_.c_str());
  }
  // The copy's room serves the next answers; an unusually long one does not stay held.
  if (passText_.capacity() > kKeptTextRoom) std::string().swap(passText_);
}

void CYXIQTaskManager::BeginPass(Clock::time_point waitBegan) {
  inPass_ = true;
  passThread_ = std::this_thread::get_id();
  const Clock::time_point setAt = std::exchange(firstSetAt_, Clock::time_point());
  const Clock::time_point readBegan = std::exchange(answerReadBegan_, Clock::time_point());
  // A set not made by Wake (at shutdown, or kept from the pass before) is taken as given now.
  const Clock::time_point given = setAt != Clock::time_point() ? setAt : Clock::now();
  poll_.Record(std::max(given - waitBegan, Clock::duration::zero()), true);
  if (setAt != Clock::time_point() && readBegan != Clock::time_point()) {
    poll_.NoteSignalCost(setAt - readBegan);
  }
}

CYXIQTask* CYXIQTaskManager::NextCallBack(uint64_t* cursor, IIQTaskEvent** listener,
                                          std::string* text, Unlinked* gone) {
  for (Pending::iterator entry = pending_.lower_bound(*cursor); entry != pending_.end();) {
    const uint64_t sequence = entry->first;
    CYXIQTask* const task = entry->second->task.get();
    *cursor = sequence + 1;
    ++entry;
    CYXIQTask::PassAction action = CYXIQTask::PassAction::kNone;
    try {
      action = task->ActionForPass(listener, text);
    } catch (const std::bad_alloc&) {
      action = CYXIQTask::PassAction::kNone;  // called again at the next pass
    }
    switch (action) {
      case CYXIQTask::PassAction::kDelete: {
        const Queue::iterator position = queue_.find(sequence);
        if (position == queue_.end()) break;
        *gone = Unlink(position);
        return nullptr;
      }
      case CYXIQTask::PassAction::kCallBack:
        return task;
      case CYXIQTask::PassAction::kNone:
      case CYXIQTask::PassAction::kSkip:  // its Send wakes the worker again when it ends
        break;
    }
  }
  return nullptr;
}

void CYXIQTaskManager::EndPass(yxplatform::ManualResetEvent& event) {
  // Under the lock: a wake-up from another thread cannot fall between the pass and the reset
  // unnoticed. One that came while the pass ran (it left the lock for the listeners) keeps the
  // event set: nobody set it meanwhile, the pass began with it set.
  if (!wakeAfterPass_) event.Reset();
  wakeAfterPass_ = false;
  inPass_ = false;
}

// While a pass runs the event is set, and the pass decides at its end whether it stays so:
// setting it again would only touch what the worker touches, for nothing.
void CYXIQTaskManager::Wake(bool survivePass) {
  if (!wakeEvent_) return;
  if (!inPass_) {
    // The worker's next pass learns from it how soon its signal came.
    if (firstSetAt_ == Clock::time_point()) firstSetAt_ = Clock::now();
    wakeEvent_->Set();
  } else if (survivePass || passThread_ != std::this_thread::get_id()) {
    wakeAfterPass_ = true;
  }
}

// A task's entry is either held by its place in the queue or filed in `pending_`: moving it
// there allocates nothing and cannot fail (its sequence is filed nowhere else).
void CYXIQTaskManager::MarkPending(Queue::iterator position) noexcept {
  Pending::node_type& entry = position->second.pendingEntry;
  if (entry.empty()) return;  // filed already
  pending_.insert(std::move(entry));
}

// The queue is a map by sequence (stable positions: a pass walks on while listeners change it),
// and so in creation order. Beside it an index files every task under its id and the key of its
// target (TargetKey), in queue order within each. The newest task goes last everywhere: the
// hints make each step cost the same at any length, and nothing queued already is walked or
// moved.
int32_t CYXIQTaskManager::CreateTask(IYXIQTask** out) {
  try {
    yxplatform::MutexLock guard(lock_);
    const uint64_t sequence = nextSequence_;
    auto task = std::make_unique<CYXIQTask>(this, sequence);
    // The task's entry among the pending ones, made now, on the caller's thread.
    Pending made;
    made.emplace(sequence, nullptr);
    // A new task has no id and no target: it waits for an answer of the server without id.
    Bucket& unsent = index_[std::string()][std::string()];
    const Queue::iterator position = queue_.emplace_hint(
        queue_.end(), sequence, Entry{std::move(task), {}, {}, made.extract(made.begin())});
    position->second.pendingEntry.mapped() = &position->second;
    try {
      unsent.emplace_hint(unsent.end(), sequence, position);
    } catch (const std::bad_alloc&) {
      queue_.erase(position);
      throw;
    }
    ++nextSequence_;
    if (out) *out = position->second.task.get();
    return 0;
  } catch (const std::bad_alloc&) {
    return kFailed;
  }
}

// No lock is held across the channel call. The send's ticket tells a MatchAnswer that finds no
// receiver meanwhile that the id its answer carries may not be filed yet.
int32_t CYXIQTaskManager::SendTask(CYXIQTask* task) {
  if (task == nullptr) return kFailed;
  IQueryInfo* const channel = channels_.QueryChannel();
  if (channel == nullptr) return kFailed;
  uint64_t ticket = 0;
  try {
    yxplatform::MutexLock guard(lock_);
    ticket = nextSendTicket_++;
    sendsUnderWay_.emplace(ticket, std::this_thread::get_id());
  } catch (const std::bad_alloc&) {
    return kFailed;
  }
  int32_t result = kFailed;
  try {
    std::string replyId;
    {
      yxplatform::MutexLock guard(lock_);
      const Queue::iterator position = PositionOf(task);
      if (position != queue_.end()) replyId = position->second.id;
    }
    std::string newId;
    if (task->SendThrough(*channel, replyId, &newId) == 0) {
      // A reply keeps the id it was given; a request takes the one the channel reported.
      if (!task->IsReply()) {
        yxplatform::MutexLock guard(lock_);
        const Queue::iterator position = PositionOf(task);
        if (position != queue_.end()) {
          FileLocked(position, std::move(newId), position->second.targetKey);
        }
      }
      result = 0;
    }
  } catch (...) {
    // Memory ran out, or the host's channel threw: the IQ did not go out. Either way the send
    // ends here, or its ticket would keep every later unmatched answer waiting for it.
    result = kFailed;
  }
  {
    yxplatform::MutexLock guard(lock_);
    sendsUnderWay_.erase(ticket);
  }
  sendEnded_.NotifyAll();
  return result;
}

// The hold is taken before anything waits, under this lock, which the worker's decision to delete
// a task is made under too: whoever else finishes the task meanwhile, it stays until this lets go.
int32_t CYXIQTaskManager::FinishTask(CYXIQTask* task) {
  if (task == nullptr) return 0;
  {
    yxplatform::MutexLock guard(lock_);
    if (PositionOf(task) == queue_.end()) return 0;
    task->TakeHold(CYXIQTask::Hold::kFinish);
    task->MarkFinished();
  }
  task->AwaitCallsOfOtherThreads();
  Release(task, CYXIQTask::Hold::kFinish);
  return 0;
}

void CYXIQTaskManager::BeginSend(CYXIQTask* task) {
  yxplatform::MutexLock guard(lock_);
  task->TakeHold(CYXIQTask::Hold::kSend);
}

void CYXIQTaskManager::EndSend(CYXIQTask* task) {
  yxplatform::MutexLock guard(lock_);
  const CYXIQTask::SendEnd end = task->EndSend();
  const Queue::iterator position = PositionOf(task);
  if (position == queue_.end()) return;
  if (end.disposable) {
    Dispose(position);
  } else if (end.answered) {
    // The pass that the answer woke has passed the task over while it was being sent.
    MarkPending(position);
    Wake(true);
  }
}

void CYXIQTaskManager::Release(CYXIQTask* task, CYXIQTask::Hold hold) {
  yxplatform::MutexLock guard(lock_);
  if (!task->DropHold(hold)) return;
  const Queue::iterator position = PositionOf(task);
  if (position != queue_.end()) Dispose(position);
}

void CYXIQTaskManager::Dispose(Queue::iterator position) {
  if (wakeEvent_) {
    MarkPending(position);
    Wake(false);
    return;
  }
  if (position->second.task->Disposable()) Unlink(position);
}

void CYXIQTaskManager::ClearTasks() {
  yxplatform::MutexLock guard(lock_);
  index_.clear();
  pending_.clear();
  queue_.clear();
}

int32_t CYXIQTaskManager::MatchAnswer(const char* answer) {
  if (answer == nullptr) return kFailed;
  try {
    yxxml::StanzaHead::Borrowed head;
    if (!head->Read(answer, {})) return kFailed;
    return MatchAnswer(answer, *head);
  } catch (const std::bad_alloc&) {
    return kFailed;
  }
}

int32_t CYXIQTaskManager::MatchAnswer(const char* answer, const yxxml::StanzaHead& head) {
  if (answer == nullptr) return kFailed;
  if (!head.RootIs(yxxml::QN_IQ)) return kFailed;
  return MatchIq(answer, head);
}

int32_t CYXIQTaskManager::MatchIq(const char* answer, const yxxml::StanzaHead& head) {
  if (!IsAnswerType(head.Type())) return kFailed;
  try {
    std::unique_ptr<MatchScratch> scratch = matchScratch_.Take();
    const int32_t result = StoreWithReceiver(answer, head, *scratch);
    matchScratch_.Give(std::move(scratch));
    return result;
  } catch (const std::bad_alloc&) {
    return kFailed;
  }
}

// An answer may come back before SendQuery has returned the id it carries. A match that finds no
// receiver therefore waits for the sends that had begun when it was called (their channel calls,
// never their listeners) and looks again once they have filed their ids.
int32_t CYXIQTaskManager::StoreWithReceiver(const char* answer, const yxxml::StanzaHead& head,
                                            MatchScratch& scratch) {
  const std::string& id = head.Id();
  // Worked out before the lock is taken: nothing calls the host while holding it.
  channels_.SignedInUser(&scratch.signedInUser);
  const FittingTargets& fitting = FittingFor(head.From(), scratch);
  yxplatform::MutexLock guard(lock_);
  const uint64_t ticket = nextSendTicket_;
  Queue::iterator position = FindReceiver(id, fitting);
  // Only the channel calls of earlier sends are waited for, never a listener.
  while (position == queue_.end() && SendBegunBefore(ticket)) {
    sendEnded_.Wait();
    position = FindReceiver(id, fitting);
  }
  if (position == queue_.end()) return kFailed;
  position->second.task->StoreAnswer(answer);
  MarkPending(position);
  // The answer that will have set the event first since the worker's pass: what it cost.
  if (!inPass_ && firstSetAt_ == Clock::time_point()) answerReadBegan_ = head.ReadBegan();
  Wake(false);
  return kAnswerUsed;
}

const FittingTargets& CYXIQTaskManager::FittingFor(const std::string& from, MatchScratch& scratch) {
  if (scratch.fittingKnown && scratch.fittingUser == scratch.signedInUser &&
      scratch.fittingFrom == from) {
    return scratch.fitting;
  }
  // Marked unknown first: a failure half way must not leave keys that belong to nobody.
  scratch.fittingKnown = false;
  yxplatform::WideToUtf8(scratch.signedInUser, &scratch.signedInUserUtf8);
  TargetsFittingSender(from, scratch.signedInUserUtf8, &scratch.fitting);
  scratch.fittingUser = scratch.signedInUser;
  scratch.fittingFrom = from;
  scratch.fittingKnown = true;
  return scratch.fitting;
}

bool CYXIQTaskManager::SendBegunBefore(uint64_t ticket) const {
  const std::thread::id me = std::this_thread::get_id();
  for (const auto& [begun, thread] : sendsUnderWay_) {
    if (begun >= ticket) return false;
    if (thread != me) return true;
  }
  return false;
}

void CYXIQTaskManager::SetWakeEvent(std::unique_ptr<yxplatform::ManualResetEvent> event) {
  yxplatform::MutexLock guard(lock_);
  wakeEvent_ = std::move(event);
}

yxplatform::ManualResetEvent* CYXIQTaskManager::WakeEvent() const {
  yxplatform::MutexLock guard(lock_);
  return wakeEvent_.get();
}

void CYXIQTaskManager::CloseWakeEvent() {
  yxplatform::MutexLock guard(lock_);
  wakeEvent_.reset();
}

size_t CYXIQTaskManager::TaskCount() const {
  yxplatform::MutexLock guard(lock_);
  return queue_.size();
}

void CYXIQTaskManager::FileUnder(CYXIQTask* task, const std::string* id, const std::string& to) {
  std::string targetKey = TargetKey(to);
  yxplatform::MutexLock guard(lock_);
  const Queue::iterator position = PositionOf(task);
  if (position == queue_.end()) return;
  FileLocked(position, id ? *id : position->second.id, std::move(targetKey));
}

void CYXIQTaskManager::FileLocked(Queue::iterator position, std::string id,
                                  std::string targetKey) {
  Entry& entry = position->second;
  if (entry.id == id && entry.targetKey == targetKey) return;
  // The new entry first: if it cannot be made, the task stays filed as it was.
  index_[id][targetKey].emplace(position->first, position);
  UnfileLocked(entry, position->first);
  entry.id.swap(id);
  entry.targetKey.swap(targetKey);
}

void CYXIQTaskManager::UnfileLocked(const Entry& entry, uint64_t sequence) {
  const auto byId = index_.find(entry.id);
  if (byId == index_.end()) return;
  const auto bucket = byId->second.find(entry.targetKey);
  if (bucket == byId->second.end()) return;
  bucket->second.erase(sequence);
  if (bucket->second.empty()) byId->second.erase(bucket);
  if (byId->second.empty()) index_.erase(byId);
}

CYXIQTaskManager::Queue::iterator CYXIQTaskManager::PositionOf(const CYXIQTask* task) {
  const Queue::iterator position = queue_.find(task->Sequence());
  if (position == queue_.end() || position->second.task.get() != task) return queue_.end();
  return position;
}

// Nothing is freed here: every entry is moved out whole (a node handle), so that the caller may
// free them after the lock.
CYXIQTaskManager::Unlinked CYXIQTaskManager::Unlink(Queue::iterator position) {
  Unlinked gone;
  const uint64_t sequence = position->first;
  const Entry& entry = position->second;
  const auto byId = index_.find(entry.id);
  if (byId != index_.end()) {
    const auto bucket = byId->second.find(entry.targetKey);
    if (bucket != byId->second.end()) {
      gone.filed = bucket->second.extract(sequence);
      if (bucket->second.empty()) gone.target = byId->second.extract(bucket);
    }
    if (byId->second.empty()) gone.id = index_.extract(byId);
  }
  // The task's entry among the pending ones goes with it, from wherever it is.
  if (entry.pendingEntry.empty()) gone.pending = pending_.extract(sequence);
  gone.task = queue_.extract(position);
  return gone;
}

// A sender fits at most two target keys, so the receiver is the earlier of the first tasks of at
// most two index entries, found in the same time however long the queue is and however many
// tasks share the id.
CYXIQTaskManager::Queue::iterator CYXIQTaskManager::FindReceiver(const std::string& id,
                                                                const FittingTargets& fitting) {
  const auto byId = index_.find(id);
  if (byId == index_.end()) return queue_.end();
  const Bucket::value_type* first = nullptr;
  for (size_t i = 0; i < fitting.count; ++i) {
    const auto bucket = byId->second.find(fitting.keys[i]);
    if (bucket == byId->second.end() || bucket->second.empty()) continue;
    const Bucket::value_type& front = *bucket->second.begin();
    if (first == nullptr || front.first < first->first) first = &front;
  }
  return first ? first->second : queue_.end();
}
