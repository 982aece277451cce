#include "tasks/iq_task.h"

#include <cstring>
#include <map>
#include <new>
#include <utility>

#include "host/result_codes.h"
#include "plugin/boundary_guard.h"
#include "tasks/iq_task_manager.h"
#include "tasks/sender_fits.h"

namespace {

std::atomic<uint64_t> liveTasks{0};

std::string_view View(const char* text) {
  return text ? std::string_view(text) : std::string_view();
}

// What a send hands to the channel, copied out of the task so that no lock is held across the
// channel call.
struct Outgoing {
  bool replyMode = false;
  std::string id, to, type, xmlns;
  StringMap attributes, extra;
};

}  // namespace

void NotifyListener(IIQTaskEvent* listener, int32_t code, const char* text) noexcept {
  if (listener == nullptr) return;
  try {
    listener->OnIQTaskEvent(code, text, 0);
  } catch (...) {
    // The listener's own fault: the task goes on as if the call had returned.
  }
}

CYXIQTask::CYXIQTask(CYXIQTaskManager* manager, uint64_t sequence)
    : manager_(manager), sequence_(sequence) {
  liveTasks.fetch_add(1, std::memory_order_relaxed);
}

CYXIQTask::~CYXIQTask() { liveTasks.fetch_sub(1, std::memory_order_relaxed); }

uint64_t CYXIQTask::LiveCount() { return liveTasks.load(std::memory_order_relaxed); }

int32_t CYXIQTask::SetListener(IIQTaskEvent* listener) {
  return GuardBoundary(kFailed, [&] {
    yxplatform::MutexLock guard(lock_);
    AwaitCallBackOfOtherThread(guard);
    listener_ = listener;
    return 0;
  });
}

int32_t CYXIQTask::SetTo(const char* to) {
  return GuardBoundary(kFailed, [&] {
    std::string target(View(to));
    std::string key = TargetKey(target);
    // Filed under the new target before anything else changes, so a failure changes nothing.
    if (manager_) {
      manager_->FileUnder(this, nullptr, std::move(key));
    } else {
      yxplatform::MutexLock guard(lock_);
      targetKey_.swap(key);
    }
    yxplatform::MutexLock guard(lock_);
    to_.swap(target);
    return 0;
  });
}

int32_t CYXIQTask::SetReplyTo(const char* id, const char* to) {
  return GuardBoundary(kFailed, [&] {
    std::string newId(View(id));
    std::string target(View(to));
    std::string key = TargetKey(target);
    if (manager_) {
      manager_->FileUnder(this, &newId, std::move(key));
    } else {
      yxplatform::MutexLock guard(lock_);
      id_.swap(newId);
      targetKey_.swap(key);
    }
    yxplatform::MutexLock guard(lock_);
    replyMode_ = true;
    to_.swap(target);
    return 0;
  });
}

int32_t CYXIQTask::SetQuery(const char* type, const char* xmlns, const StringMap* attributes,
                            const StringMap* extra) {
  return GuardBoundary(kFailed, [&] {
    std::string newType(View(type));
    std::string newXmlns(View(xmlns));
    StringMap newAttributes = attributes ? *attributes : StringMap();
    StringMap newExtra = extra ? *extra : StringMap();
    IIQTaskEvent* listener = nullptr;
    {
      yxplatform::MutexLock guard(lock_);
      type_.swap(newType);
      xmlns_.swap(newXmlns);
      attributes_.swap(newAttributes);
      extra_.swap(newExtra);
      listener = listener_;
    }
    NotifyListener(listener, kQuerySet, nullptr);
    return 0;
  });
}

int32_t CYXIQTask::Send() {
  return GuardBoundary(kFailed, [&] {
    if (!manager_) return kFailed;
    CYXIQTaskManager* const manager = manager_;
    // While the depth is above zero the worker makes no code 2 call for the task and deletes
    // it not, whatever its listeners do; the manager's EndSend takes it down again.
    {
      yxplatform::MutexLock guard(lock_);
      ++sendDepth_;
    }
    const int32_t result = manager->SendTask(this);
    IIQTaskEvent* listener = nullptr;
    {
      yxplatform::MutexLock guard(lock_);
      listener = listener_;
    }
    NotifyListener(listener, kSent, nullptr);
    // The task may be gone once the manager has been told.
    manager->EndSend(this);
    return result;
  });
}

bool CYXIQTask::HasResult() { return hasResult_.load(std::memory_order_acquire); }

int32_t CYXIQTask::GetResult(std::string* out) {
  return GuardBoundary(kFailed, [&] {
    if (!HasResult() || out == nullptr) return kFailed;
    yxplatform::MutexLock guard(lock_);
    if (out == &result_) return 0;
    *out = result_;
    return 0;
  });
}

int32_t CYXIQTask::Finish() {
  return GuardBoundary(kFailed, [&] {
    // The manager marks the task under its own lock too: the worker deletes a finished task,
    // and must not do so before the manager is done with it here.
    if (manager_) return manager_->FinishTask(this);
    yxplatform::MutexLock guard(lock_);
    AwaitCallBackOfOtherThread(guard);
    finished_ = true;
    listener_ = nullptr;
    return 0;
  });
}

void CYXIQTask::AwaitCallBackOfOtherThread() {
  yxplatform::MutexLock guard(lock_);
  AwaitCallBackOfOtherThread(guard);
}

bool CYXIQTask::MarkFinished() {
  yxplatform::MutexLock guard(lock_);
  if (callingBack_ && callBackThread_ != std::this_thread::get_id()) return false;
  finished_ = true;
  listener_ = nullptr;
  return true;
}

void CYXIQTask::AwaitCallBackOfOtherThread(yxplatform::MutexLock& /*guard*/) {
  // From inside its own code 2 call the listener may finish or replace itself: no wait then.
  while (callingBack_ && callBackThread_ != std::this_thread::get_id()) callBackEnded_.Wait();
}

CYXIQTask::PassAction CYXIQTask::ActionForPass(IIQTaskEvent** listener, std::string* text) {
  yxplatform::MutexLock guard(lock_);
  if (sendDepth_ > 0) return PassAction::kSkip;
  if (finished_) return PassAction::kDelete;
  if (listener_ == nullptr || !hasResult_.load(std::memory_order_acquire)) {
    return PassAction::kNone;
  }
  *text = result_;
  *listener = listener_;
  callingBack_ = true;
  callBackThread_ = std::this_thread::get_id();
  return PassAction::kCallBack;
}

void CYXIQTask::CallBackEnded() {
  {
    yxplatform::MutexLock guard(lock_);
    callingBack_ = false;
  }
  callBackEnded_.NotifyAll();
}

bool CYXIQTask::IsFinished() const {
  yxplatform::MutexLock guard(lock_);
  return finished_;
}

bool CYXIQTask::IsSending() const {
  yxplatform::MutexLock guard(lock_);
  return sendDepth_ > 0;
}

void CYXIQTask::StoreAnswer(std::string_view answer) {
  yxplatform::MutexLock guard(lock_);
  result_.assign(answer);
  hasResult_.store(true, std::memory_order_release);
}

int32_t CYXIQTask::SendThrough(IQueryInfo& channel, std::string* newId) const {
  Outgoing iq;
  {
    yxplatform::MutexLock guard(lock_);
    iq.replyMode = replyMode_;
    iq.id = id_;
    iq.to = to_;
    iq.type = type_;
    iq.xmlns = xmlns_;
    iq.attributes = attributes_;
    iq.extra = extra_;
  }
  if (iq.replyMode) {
    const int32_t sent = channel.SendQueryWithId(iq.id.c_str(), iq.to.c_str(), iq.type.c_str(),
                                                 iq.xmlns.c_str(), &iq.attributes, &iq.extra);
    return sent == 0 ? 0 : kFailed;
  }
  char idBuffer[kQueryIdSize] = {};
  const int32_t sent = channel.SendQuery(iq.to.c_str(), iq.type.c_str(), iq.xmlns.c_str(),
                                         &iq.attributes, &iq.extra, idBuffer);
  if (sent != 0) return kFailed;
  // A channel that fills the whole buffer without a terminator still yields a bounded id.
  newId->assign(idBuffer, strnlen(idBuffer, sizeof idBuffer));
  return 0;
}
