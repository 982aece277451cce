#include "tasks/iq_task.h"

#include <cstring>
#include <new>
#include <utility>

#include "host/result_codes.h"
#include "plugin/boundary_guard.h"
#include "tasks/iq_task_manager.h"

namespace {

std::atomic<uint64_t> liveTasks{0};

std::string_view View(const char* text) {
  return text ? std::string_view(text) : std::string_view();
}

// What a send hands to the channel, copied out of the task so that no lock is held across the
// channel call.
struct Outgoing {
  bool replyMode = false;
  std::string to, type, xmlns;
  StringMap attributes, extra;
};

// The listener calls the calling thread is inside, innermost first: frames on its own stack, so
// nothing is kept per thread but this pointer.
struct CallFrame {
  const CYXIQTask* task;
  const CallFrame* outer;
};
constinit thread_local const CallFrame* callsOfThread = nullptr;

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
    if (!finished_) listener_ = listener;
    return 0;
  });
}

int32_t CYXIQTask::SetTo(const char* to) {
  return GuardBoundary(kFailed, [&] {
    std::string target(View(to));
    // Filed under the new target before anything else changes, so a failure changes nothing.
    if (manager_) manager_->FileUnder(this, nullptr, target);
    yxplatform::MutexLock guard(lock_);
    to_.swap(target);
    return 0;
  });
}

int32_t CYXIQTask::SetReplyTo(const char* id, const char* to) {
  return GuardBoundary(kFailed, [&] {
    const std::string newId(View(id));
    std::string target(View(to));
    if (manager_) manager_->FileUnder(this, &newId, target);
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
    {
      yxplatform::MutexLock guard(lock_);
      type_.swap(newType);
      xmlns_.swap(newXmlns);
      attributes_.swap(newAttributes);
      extra_.swap(newExtra);
    }
    NotifyIfListening(kQuerySet);
    return 0;
  });
}

int32_t CYXIQTask::Send() {
  return GuardBoundary(kFailed, [&] {
    if (!manager_) return kFailed;
    CYXIQTaskManager* const manager = manager_;
    // While the send is held the worker makes no code 2 call for the task and deletes it not,
    // whatever its listeners do; the manager's EndSend lets the hold go.
    manager->BeginSend(this);
    const int32_t result = manager->SendTask(this);
    NotifyIfListening(kSent);
    // A reply ends with its Send as a request ends with Finish: after Send the caller may not
    // touch it, so no call of its listener may run on once Send has returned.
    if (IsReply()) manager->FinishTask(this);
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
    // The manager holds the task before anything waits, so that the worker cannot delete it
    // meanwhile, whoever else finishes it.
    if (manager_) return manager_->FinishTask(this);
    MarkFinished();
    AwaitCallsOfOtherThreads();
    return 0;
  });
}

bool CYXIQTask::IsReply() const {
  yxplatform::MutexLock guard(lock_);
  return replyMode_;
}

bool CYXIQTask::IsFinished() const {
  yxplatform::MutexLock guard(lock_);
  return finished_;
}

void CYXIQTask::TakeHold(Hold hold) {
  yxplatform::MutexLock guard(lock_);
  switch (hold) {
    case Hold::kSend: ++sends_; break;
    case Hold::kFinish: ++finishes_; break;
    case Hold::kCall: ++calls_; break;
  }
}

bool CYXIQTask::DropHold(Hold hold) {
  bool disposable = false;
  {
    yxplatform::MutexLock guard(lock_);
    switch (hold) {
      case Hold::kSend: --sends_; break;
      case Hold::kFinish: --finishes_; break;
      case Hold::kCall: --calls_; break;
    }
    disposable = finished_ && sends_ == 0 && finishes_ == 0 && calls_ == 0;
  }
  if (hold == Hold::kCall) callEnded_.NotifyAll();
  return disposable;
}

bool CYXIQTask::Disposable() const {
  yxplatform::MutexLock guard(lock_);
  return finished_ && sends_ == 0 && finishes_ == 0 && calls_ == 0;
}

void CYXIQTask::MarkFinished() {
  yxplatform::MutexLock guard(lock_);
  finished_ = true;
  listener_ = nullptr;
}

CYXIQTask::SendEnd CYXIQTask::EndSend() {
  yxplatform::MutexLock guard(lock_);
  // A reply expects no answer: it ends here, sent or not.
  if (replyMode_) {
    finished_ = true;
    listener_ = nullptr;
  }
  --sends_;
  SendEnd end;
  end.disposable = finished_ && sends_ == 0 && finishes_ == 0 && calls_ == 0;
  end.answered = !finished_ && sends_ == 0 && hasResult_.load(std::memory_order_acquire);
  return end;
}

int CYXIQTask::CallsOfThisThread() const {
  int count = 0;
  for (const CallFrame* frame = callsOfThread; frame != nullptr; frame = frame->outer) {
    if (frame->task == this) ++count;
  }
  return count;
}

void CYXIQTask::AwaitCallsOfOtherThreads() {
  // From inside a call of its own listener a caller may finish the task: that call is not waited
  // for, only those of other threads.
  const int own = CallsOfThisThread();
  yxplatform::MutexLock guard(lock_);
  while (calls_ > own) callEnded_.Wait();
}

CYXIQTask::PassAction CYXIQTask::ActionForPass(IIQTaskEvent** listener, std::string* text) {
  yxplatform::MutexLock guard(lock_);
  if (sends_ > 0) return PassAction::kSkip;
  if (finished_) {
    // A finished task still held goes when its last hold does.
    return finishes_ == 0 && calls_ == 0 ? PassAction::kDelete : PassAction::kNone;
  }
  if (listener_ == nullptr || !hasResult_.load(std::memory_order_acquire)) {
    return PassAction::kNone;
  }
  *text = result_;
  *listener = listener_;
  ++calls_;
  return PassAction::kCallBack;
}

void CYXIQTask::NotifyIfListening(int32_t code) {
  IIQTaskEvent* listener = nullptr;
  {
    yxplatform::MutexLock guard(lock_);
    if (finished_ || listener_ == nullptr) return;
    listener = listener_;
    ++calls_;
  }
  RunCall(listener, code, nullptr);
}

void CYXIQTask::RunCall(IIQTaskEvent* listener, int32_t code, const char* text) {
  const CallFrame frame{this, callsOfThread};
  callsOfThread = &frame;
  NotifyListener(listener, code, text);
  callsOfThread = frame.outer;
  // The task may be gone once the manager has been told.
  if (manager_) {
    manager_->Release(this, Hold::kCall);
  } else {
    DropHold(Hold::kCall);
  }
}

void CYXIQTask::StoreAnswer(std::string_view answer) {
  yxplatform::MutexLock guard(lock_);
  result_.assign(answer);
  hasResult_.store(true, std::memory_order_release);
}

int32_t CYXIQTask::SendThrough(IQueryInfo& channel, const std::string& replyId,
                               std::string* newId) const {
  Outgoing iq;
  {
    yxplatform::MutexLock guard(lock_);
    iq.replyMode = replyMode_;
    iq.to = to_;
    iq.type = type_;
    iq.xmlns = xmlns_;
    iq.attributes = attributes_;
    iq.extra = extra_;
  }
  if (iq.replyMode) {
    const int32_t sent = channel.SendQueryWithId(replyId.c_str(), iq.to.c_str(), iq.type.c_str(),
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
