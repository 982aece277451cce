#include "tasks/iq_task.h"

#include <cstring>
#include <new>
#include <utility>

#include "tasks/iq_task_manager.h"
#include "tasks/sender_fits.h"

namespace {

// Guards the fields of tasks that have no manager; such tasks are never shared.
yxplatform::RecursiveLock& LockOfTasksWithoutManager() {
  static yxplatform::RecursiveLock lock;
  return lock;
}

std::string_view View(const char* text) {
  return text ? std::string_view(text) : std::string_view();
}

}  // namespace

CYXIQTask::CYXIQTask(CYXIQTaskManager* manager, uint64_t sequence)
    : lock_(manager ? manager->TaskLock() : LockOfTasksWithoutManager()),
      manager_(manager),
      sequence_(sequence) {}

CYXIQTask::~CYXIQTask() = default;

int32_t CYXIQTask::SetListener(IIQTaskEvent* listener) {
  yxplatform::RecursiveLockGuard guard(lock_);
  listener_ = listener;
  return 0;
}

int32_t CYXIQTask::SetTo(const char* to) {
  try {
    std::string target(View(to));
    std::string key = TargetKey(target);
    yxplatform::RecursiveLockGuard guard(lock_);
    // Filed under the new target before anything else changes, so a failure changes nothing.
    if (manager_) {
      manager_->FileUnder(this, id_, std::move(key));
    } else {
      targetKey_.swap(key);
    }
    to_.swap(target);
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int32_t CYXIQTask::SetReplyTo(const char* id, const char* to) {
  try {
    std::string newId(View(id));
    std::string target(View(to));
    std::string key = TargetKey(target);
    yxplatform::RecursiveLockGuard guard(lock_);
    if (manager_) {
      manager_->FileUnder(this, std::move(newId), std::move(key));
    } else {
      id_.swap(newId);
      targetKey_.swap(key);
    }
    replyMode_ = true;
    to_.swap(target);
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int32_t CYXIQTask::SetQuery(const char* type, const char* xmlns, const StringMap* attributes,
                            const StringMap* extra) {
  IIQTaskEvent* listener = nullptr;
  try {
    std::string newType(View(type));
    std::string newXmlns(View(xmlns));
    StringMap newAttributes = attributes ? *attributes : StringMap();
    StringMap newExtra = extra ? *extra : StringMap();
    yxplatform::RecursiveLockGuard guard(lock_);
    type_.swap(newType);
    xmlns_.swap(newXmlns);
    attributes_.swap(newAttributes);
    extra_.swap(newExtra);
    listener = listener_;
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (listener) listener->OnIQTaskEvent(kQuerySet, nullptr, 0);
  return 0;
}

int32_t CYXIQTask::Send() {
  if (!manager_) return -1;
  // Held until Send is done with the task: an answer that comes back at once waits, so its
  // code 2 cannot come before code 1, nor can a listener finish the task on the worker and have
  // it deleted while Send still uses it.
  CYXIQTaskManager* const manager = manager_;
  yxplatform::RecursiveLockGuard guard(lock_);
  // While it is above zero a Finish (the code 1 listener may call one) does not make the
  // manager delete the task; the deletion waits for the end of this Send.
  ++sendDepth_;
  const int32_t result = manager->SendTask(this);
  IIQTaskEvent* const listener = listener_;
  if (listener) listener->OnIQTaskEvent(kSent, nullptr, 0);
  // A reply expects no answer: it ends here, sent or not.
  if (replyMode_) {
    finished_ = true;
    listener_ = nullptr;
  }
  --sendDepth_;
  const bool finished = finished_;
  // The task may be gone once the manager has been told.
  if (finished) manager->FinishTask(this);
  return result;
}

bool CYXIQTask::HasResult() { return hasResult_.load(std::memory_order_acquire); }

int32_t CYXIQTask::GetResult(std::string* out) {
  if (!HasResult() || out == nullptr) return -1;
  yxplatform::RecursiveLockGuard guard(lock_);
  if (out == &result_) return 0;
  try {
    *out = result_;
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

int32_t CYXIQTask::Finish() {
  CYXIQTaskManager* const manager = manager_;
  // Held until the manager is told, so the worker never sees the task half finished. The guard
  // refers to the manager's lock, not to this task, which may be deleted inside FinishTask.
  yxplatform::RecursiveLockGuard guard(lock_);
  finished_ = true;
  listener_ = nullptr;
  if (manager) manager->FinishTask(this);
  return 0;
}

bool CYXIQTask::IsFinished() const {
  yxplatform::RecursiveLockGuard guard(lock_);
  return finished_;
}

bool CYXIQTask::IsSending() const {
  yxplatform::RecursiveLockGuard guard(lock_);
  return sendDepth_ > 0;
}

void CYXIQTask::StoreAnswer(std::string_view answer) {
  yxplatform::RecursiveLockGuard guard(lock_);
  result_.assign(answer);
  hasResult_.store(true, std::memory_order_release);
}

IIQTaskEvent* CYXIQTask::AnsweredListener(std::string* text) const {
  yxplatform::RecursiveLockGuard guard(lock_);
  if (listener_ == nullptr || !hasResult_.load(std::memory_order_acquire)) return nullptr;
  *text = result_;
  return listener_;
}

int32_t CYXIQTask::SendThrough(IQueryInfo& channel, std::string* newId) const {
  yxplatform::RecursiveLockGuard guard(lock_);
  if (replyMode_) {
    const int32_t sent = channel.SendQueryWithId(id_.c_str(), to_.c_str(), type_.c_str(),
                                                 xmlns_.c_str(), &attributes_, &extra_);
    return sent == 0 ? 0 : -1;
  }
  char idBuffer[kQueryIdSize] = {};
  const int32_t sent = channel.SendQuery(to_.c_str(), type_.c_str(), xmlns_.c_str(), &attributes_,
                                         &extra_, idBuffer);
  if (sent != 0) return -1;
  // A channel that fills the whole buffer without a terminator still yields a bounded id.
  newId->assign(idBuffer, strnlen(idBuffer, sizeof idBuffer));
  return 0;
}
