// What the task tests share: the recording query channel and listener, answer stanzas, and a
// fixture that puts a service with that channel in place (as the module state the manager reads)
// and a manager with a wake-up event beside it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/doubles/recording_channel.h"
#include "harness/doubles/recording_listener.h"
#include "hostlib/host_hooks.h"
#include "platform/manual_reset_event.h"
#include "plugin/module_state.h"
#include "plugin/yx_prop.h"
#include "tasks/iq_task_manager.h"
#include "unit/tasks/task_manager_test_access.h"

namespace tasktest {

// The shared doubles (harness/doubles/): the channel records sends and hands out "q1", "q2", ...;
// the listener records its calls.
using yxdoubles::ListenerCall;
using yxdoubles::RecordingChannel;
using yxdoubles::RecordingListener;
using yxdoubles::SentIq;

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
    TaskManagerTestAccess::SetWakeEvent(*manager_, yxplatform::ManualResetEvent::Create());
    ASSERT_NE(manager_->WakeEvent(), nullptr);
  }

  void TearDown() override {
    manager_->Stop();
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
  // As the service stops it at shutdown: the worker, then every task and the event.
  void StopWorker() { manager_->Stop(); }

  // Drops the wake-up event: the reduced mode.
  void UseReducedMode() { TaskManagerTestAccess::SetWakeEvent(*manager_, nullptr); }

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
