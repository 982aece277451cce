#include "tasks/iq_task_manager.h"

#include <iterator>
#include <new>
#include <utility>

#include "host/rvn_function.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "plugin/module_state.h"
#include "plugin/yx_prop.h"
#include "xml/xml_names.h"

namespace {

// The signed-in user's id as UTF-8; empty when the host does not know it.
std::string SignedInUser() {
  std::u16string uid;
  RVNFunction::QueryMyUID(HostCore(), uid);
  return yxplatform::WideToUtf8(uid);
}

bool IsAnswerType(const std::string& type) {
  return type == yxxml::STR_RESULT || type == yxxml::STR_ERROR || type == yxxml::STR_SET;
}

}  // namespace

CYXIQTaskManager::CYXIQTaskManager() = default;

CYXIQTaskManager::~CYXIQTaskManager() {
  // The service stops the worker before it destroys the manager; one it did not stop must not
  // run on into a destroyed object.
  running.store(0);
  if (yxplatform::ManualResetEvent* event = WakeEvent()) event->Set();
  DestroyBaseThread();
  ClearTasks();
}

int32_t CYXIQTaskManager::OnBaseThreadRun() {
  yxplatform::ManualResetEvent* const event = WakeEvent();
  if (event == nullptr) {
    if (running.load() == 0) return -1;
    yxplatform::SleepMs(kReducedModeSleepMs);
    return 0;
  }
  if (event->Wait() != yxplatform::WaitResult::kSignaled) return 0;
  yxplatform::RecursiveLockGuard guard(lock_);
  RunPass();
  // Still under the lock: a wake-up from another thread cannot fall between pass and reset.
  event->Reset();
  return 0;
}

int32_t CYXIQTaskManager::OnBaseThreadDestroy() { return CYXBaseThread::OnBaseThreadDestroy(); }

void CYXIQTaskManager::RunPass() {
  if (refilePending_) {
    refilePending_ = false;
    for (Queue::iterator position = queue_.begin(); position != queue_.end(); ++position) {
      CYXIQTask* const task = position->get();
      if (task->HasResult() || task->IsFinished()) MarkPending(position);
    }
  }
  // Positions and entries stay valid while listeners create, send or finish tasks; only this
  // walk deletes while a wake-up event exists, and always steps past the entry first. Entries
  // filed behind the current one during a callback are reached in this pass, as the tasks
  // behind it in the queue would be.
  for (Bucket::iterator entry = pending_.begin(); entry != pending_.end();) {
    const Queue::iterator position = entry->second;
    CYXIQTask* const task = position->get();
    if (task->IsFinished()) {
      ++entry;
      DeleteTask(position);
      continue;
    }
    if (task->HasResult()) {
      // A copy: the text stays valid through the call whatever the listener does.
      std::string text;
      IIQTaskEvent* listener = nullptr;
      try {
        listener = task->AnsweredListener(&text);
      } catch (const std::bad_alloc&) {
        listener = nullptr;  // called again at the next pass
      }
      if (listener) listener->OnIQTaskEvent(CYXIQTask::kAnswered, text.c_str(), 0);
    }
    // Only after the callback: an entry it filed right behind this one is reached next.
    ++entry;
  }
}

void CYXIQTaskManager::MarkPending(Queue::iterator position) noexcept {
  try {
    pending_.emplace(position->get()->sequence_, position);
  } catch (const std::bad_alloc&) {
    refilePending_ = true;
  }
}

int32_t CYXIQTaskManager::CreateTask(IYXIQTask** out) {
  try {
    yxplatform::RecursiveLockGuard guard(lock_);
    const uint64_t sequence = nextSequence_;
    auto task = std::make_unique<CYXIQTask>(this, sequence);
    // A new task has no id and no target: it waits for an answer of the server without id.
    Bucket& unsent = index_[std::string()][std::string()];
    queue_.push_back(std::move(task));
    const Queue::iterator position = std::prev(queue_.end());
    try {
      unsent.emplace(sequence, position);
    } catch (const std::bad_alloc&) {
      queue_.pop_back();
      throw;
    }
    ++nextSequence_;
    if (out) *out = position->get();
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int32_t CYXIQTaskManager::SendTask(CYXIQTask* task) {
  if (task == nullptr) return -1;
  yxplatform::RecursiveLockGuard guard(lock_);
  CYXProp* const service = Service();
  if (service == nullptr) return -1;
  IQueryInfo* const channel = service->QueryChannel();
  if (channel == nullptr) return -1;
  try {
    std::string newId;
    if (task->SendThrough(*channel, &newId) != 0) return -1;
    // A reply keeps the id it was given; a request takes the one the channel reported.
    yxplatform::RecursiveLockGuard taskGuard(task->lock_);
    if (!task->replyMode_) FileUnder(task, std::move(newId), task->targetKey_);
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int32_t CYXIQTaskManager::FinishTask(CYXIQTask* task) {
  if (task == nullptr) return 0;
  yxplatform::RecursiveLockGuard guard(lock_);
  if (!task->IsFinished()) return 0;
  const Queue::iterator position = PositionOf(task);
  if (wakeEvent_) {
    if (position != queue_.end()) MarkPending(position);
    wakeEvent_->Set();
    return 0;
  }
  // Finished from the code 1 call inside its own Send: deleted when that Send tells again.
  if (task->IsSending()) return 0;
  if (position != queue_.end()) DeleteTask(position);
  return 0;
}

void CYXIQTaskManager::ClearTasks() {
  yxplatform::RecursiveLockGuard guard(lock_);
  index_.clear();
  pending_.clear();
  queue_.clear();
}

int32_t CYXIQTaskManager::MatchAnswer(const char* answer) {
  if (answer == nullptr) return -1;
  const std::unique_ptr<yxxml::XmlElement> parsed = yxxml::XmlElement::Parse(answer);
  if (!parsed) return -1;
  return MatchAnswer(answer, *parsed);
}

int32_t CYXIQTaskManager::MatchAnswer(const char* answer, const yxxml::XmlElement& parsed) {
  if (answer == nullptr) return -1;
  if (parsed.Name() != yxxml::QN_IQ) return -1;
  if (!IsAnswerType(parsed.Attr(yxxml::QN_TYPE))) return -1;
  try {
    // Worked out before the lock is taken: nothing calls the host while holding it.
    const FittingTargets fitting =
        TargetsFittingSender(parsed.Attr(yxxml::QN_FROM), SignedInUser());
    yxplatform::RecursiveLockGuard guard(lock_);
    const Queue::iterator position = FindReceiver(parsed.Attr(yxxml::QN_ID), fitting);
    if (position == queue_.end()) return -1;
    position->get()->StoreAnswer(answer);
    MarkPending(position);
    if (wakeEvent_) wakeEvent_->Set();
    return 1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

void CYXIQTaskManager::SetWakeEvent(std::unique_ptr<yxplatform::ManualResetEvent> event) {
  yxplatform::RecursiveLockGuard guard(lock_);
  wakeEvent_ = std::move(event);
}

yxplatform::ManualResetEvent* CYXIQTaskManager::WakeEvent() const {
  yxplatform::RecursiveLockGuard guard(lock_);
  return wakeEvent_.get();
}

void CYXIQTaskManager::CloseWakeEvent() {
  yxplatform::RecursiveLockGuard guard(lock_);
  wakeEvent_.reset();
}

size_t CYXIQTaskManager::TaskCount() const {
  yxplatform::RecursiveLockGuard guard(lock_);
  return queue_.size();
}

void CYXIQTaskManager::FileUnder(CYXIQTask* task, std::string id, std::string targetKey) {
  yxplatform::RecursiveLockGuard guard(lock_);
  yxplatform::RecursiveLockGuard taskGuard(task->lock_);
  if (task->id_ == id && task->targetKey_ == targetKey) return;
  const Queue::iterator position = PositionOf(task);
  if (position != queue_.end()) {
    // The new entry first: if it cannot be made, the task stays filed as it was.
    index_[id][targetKey].emplace(task->sequence_, position);
    Unfile(position);
  }
  task->id_.swap(id);
  task->targetKey_.swap(targetKey);
}

void CYXIQTaskManager::Unfile(Queue::iterator position) {
  CYXIQTask* const task = position->get();
  yxplatform::RecursiveLockGuard taskGuard(task->lock_);
  const auto byId = index_.find(task->id_);
  if (byId == index_.end()) return;
  const auto bucket = byId->second.find(task->targetKey_);
  if (bucket == byId->second.end()) return;
  bucket->second.erase(task->sequence_);
  if (bucket->second.empty()) byId->second.erase(bucket);
  if (byId->second.empty()) index_.erase(byId);
}

CYXIQTaskManager::Queue::iterator CYXIQTaskManager::PositionOf(const CYXIQTask* task) {
  yxplatform::RecursiveLockGuard taskGuard(task->lock_);
  const auto byId = index_.find(task->id_);
  if (byId == index_.end()) return queue_.end();
  const auto bucket = byId->second.find(task->targetKey_);
  if (bucket == byId->second.end()) return queue_.end();
  const auto filed = bucket->second.find(task->sequence_);
  if (filed == bucket->second.end()) return queue_.end();
  return filed->second;
}

CYXIQTaskManager::Queue::iterator CYXIQTaskManager::DeleteTask(Queue::iterator position) {
  Unfile(position);
  pending_.erase(position->get()->sequence_);
  return queue_.erase(position);
}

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
