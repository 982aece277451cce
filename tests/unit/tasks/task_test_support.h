// What the task tests share: a query channel that records sends and hands out ids, a listener
// that records its calls, answer stanzas, and a fixture that puts a service with that channel in
// place (as the module state the manager reads) and a manager with a wake-up event beside it.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hostlib/host_hooks.h"
#include "platform/manual_reset_event.h"
#include "plugin/module_state.h"
#include "plugin/yx_prop.h"
#include "tasks/iq_task_manager.h"

namespace tasktest {

// One send as the channel saw it.
struct SentIq {
  bool withId = false;  // SendQueryWithId
  std::string id;       // given (SendQueryWithId) or handed out (SendQuery)
  std::string to, type, xmlns;
  StringMap attributes, extra;
};

// Records sends; hands out "q1", "q2", ... unless told to refuse. Any thread.
class RecordingChannel final : public IQueryInfo {
 public:
  int32_t SendElementQuery(const char*, const char*, const char*, const char*, const StringMap*,
                           char*) override {
    return -1;
  }
  int32_t SendQuery(const char* to, const char* type, const char* xmlns,
                    const StringMap* attributes, const StringMap* extra, char* idOut) override {
    std::function<void(const SentIq&)> observer;
    SentIq sent;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (refuse_ != 0) return refuse_;
      sent = Record(false, nullptr, to, type, xmlns, attributes, extra);
      sent.id = "q" + std::to_string(++handedOut_);
      if (!fixedId_.empty()) sent.id = fixedId_;
      sent_.back().id = sent.id;
      std::snprintf(idOut, kQueryIdSize, "%s", sent.id.c_str());
      observer = observer_;
    }
    if (observer) observer(sent);
    return 0;
  }
  int32_t SendKindQuery(int32_t, const char*, const char*, const char*, const char*, const char*,
                        char*) override {
    return -1;
  }
  int32_t SendKindCommand(int32_t, const char*, const char*, const char*, const char*,
                          void*) override {
    return -1;
  }
  int32_t SendQueryWithId(const char* id, const char* to, const char* type, const char* xmlns,
                          const StringMap* attributes, const StringMap* extra) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Record(true, id, to, type, xmlns, attributes, extra);
    return refuse_;
  }

  // Non-zero: every send is refused with it (a refused request is not recorded).
  void Refuse(int32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_ = code;
  }
  // Hands out this id for every request instead of a fresh one.
  void HandOut(std::string id) {
    std::lock_guard<std::mutex> lock(mutex_);
    fixedId_ = std::move(id);
  }
  // Called after each request sent, outside the channel's lock, on the sending thread.
  void OnSent(std::function<void(const SentIq&)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
  }
  std::vector<SentIq> Sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  SentIq Record(bool withId, const char* id, const char* to, const char* type, const char* xmlns,
                const StringMap* attributes, const StringMap* extra) {
    SentIq sent;
    sent.withId = withId;
    sent.id = id ? id : "";
    sent.to = to ? to : "<null>";
    sent.type = type ? type : "<null>";
    sent.xmlns = xmlns ? xmlns : "<null>";
    if (attributes) sent.attributes = *attributes;
    if (extra) sent.extra = *extra;
    sent_.push_back(sent);
    return sent;
  }

  mutable std::mutex mutex_;
  std::vector<SentIq> sent_;
  int32_t refuse_ = 0;
  int handedOut_ = 0;
  std::string fixedId_;
  std::function<void(const SentIq&)> observer_;
};

// One call of a listener.
struct ListenerCall {
  int32_t code;
  std::optional<std::string> text;
  int32_t reserved;
};

// Records every call; `react` (if set) runs inside the call, on the calling thread. Any thread.
class RecordingListener final : public IIQTaskEvent {
 public:
  int32_t OnIQTaskEvent(int32_t code, const char* text, int32_t reserved) override {
    std::function<void(int32_t, const char*)> react;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back({code, text ? std::optional<std::string>(text) : std::nullopt, reserved});
      react = react_;
    }
    changed_.notify_all();
    if (react) react(code, text);
    return 77;  // ignored by the task
  }

  void React(std::function<void(int32_t, const char*)> react) {
    std::lock_guard<std::mutex> lock(mutex_);
    react_ = std::move(react);
  }
  std::vector<ListenerCall> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<int32_t> Codes() const {
    std::vector<int32_t> codes;
    for (const ListenerCall& call : Calls()) codes.push_back(call.code);
    return codes;
  }
  size_t Count(int32_t code) const {
    size_t n = 0;
    for (const ListenerCall& call : Calls()) n += call.code == code ? 1 : 0;
    return n;
  }
  // Waits (generously) until `code` was seen `times` times.
  bool WaitFor(int32_t code, size_t times) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      size_t n = 0;
      for (const ListenerCall& call : calls_) n += call.code == code ? 1 : 0;
      return n >= times;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ListenerCall> calls_;
  std::function<void(int32_t, const char*)> react_;
};

// An IQ stanza of the client namespace; `from` omitted when empty.
inline std::string Answer(const std::string& type, const std::optional<std::string>& id,
                          const std::string& from = "", const std::string& body = "<q/>") {
  std::string text = "<iq xmlns='jabber:client' type='" + type + "'";
  if (id) text += " id='" + *id + "'";
  if (!from.empty()) text += " from='" + from + "'";
  return text + ">" + body + "</iq>";
}

inline constexpr char16_t kSignedInUser[] = u"me@example.com";

// A service with a recording channel as the module's service, the signed-in user in the host
// profile, and a manager with a wake-up event whose worker the test runs pass by pass (Pass) or
// starts on a thread (StartWorker). Everything is put back at the end.
class TaskManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    previousProfile_ = yxhost::GetHostProfile();
    yxhost::HostProfile profile = previousProfile_;
    profile.myUid = kSignedInUser;
    yxhost::SetHostProfile(profile);
    previousService_ = Module().service.load();
    service_ = std::make_unique<CYXProp>();
    service_->SetQueryChannel(&channel_);
    Module().service.store(service_.get());
    manager_ = std::make_unique<CYXIQTaskManager>(*service_);
    manager_->SetWakeEvent(yxplatform::ManualResetEvent::Create());
    ASSERT_NE(manager_->WakeEvent(), nullptr);
  }

  void TearDown() override {
    StopWorker();
    manager_->ClearTasks();
    manager_->CloseWakeEvent();
    manager_.reset();
    Module().service.store(previousService_);
    service_->SetQueryChannel(nullptr);
    service_.reset();
    yxhost::SetHostProfile(previousProfile_);
  }

  // One pass of the worker, on the test's thread.
  void Pass() {
    manager_->WakeEvent()->Set();
    ASSERT_EQ(manager_->OnBaseThreadRun(), 0);
  }

  void StartWorker() { ASSERT_NE(manager_->CreateBaseThread(), 0); }
  // As the service stops it at shutdown.
  void StopWorker() {
    manager_->running.store(0);
    if (yxplatform::ManualResetEvent* event = manager_->WakeEvent()) event->Set();
    manager_->DestroyBaseThread();
  }

  // Drops the wake-up event: the reduced mode.
  void UseReducedMode() { manager_->CloseWakeEvent(); }

  IYXIQTask* NewTask() {
    IYXIQTask* task = nullptr;
    EXPECT_EQ(manager_->CreateTask(&task), 0);
    EXPECT_NE(task, nullptr);
    return task;
  }

  // A request to `to`, sent; its id is the channel's.
  IYXIQTask* SentRequest(const char* to = "", IIQTaskEvent* listener = nullptr) {
    IYXIQTask* task = NewTask();
    if (listener) task->SetListener(listener);
    task->SetTo(to);
    task->SetQuery("get", "yx:test", &empty_, &empty_);
    EXPECT_EQ(task->Send(), 0);
    return task;
  }

  // The id the channel handed out last.
  std::string LastId() const {
    const std::vector<SentIq> sent = channel_.Sent();
    return sent.empty() ? std::string() : sent.back().id;
  }

  int32_t Match(const std::string& text) { return manager_->MatchAnswer(text.c_str()); }

  static std::string Result(IYXIQTask* task) {
    std::string out = "<none>";
    task->GetResult(&out);
    return out;
  }

  const StringMap empty_{};
  RecordingChannel channel_;
  std::unique_ptr<CYXProp> service_;
  std::unique_ptr<CYXIQTaskManager> manager_;

 private:
  CYXProp* previousService_ = nullptr;
  yxhost::HostProfile previousProfile_;
};

}  // namespace tasktest
