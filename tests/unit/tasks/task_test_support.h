// What the task tests share: the recording query channel and listener, answer stanzas, a small
// channel source (what the manager is handed) and a fixture with a manager that sends through it
// and has a wake-up event.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/doubles/recording_channel.h"
#include "harness/doubles/recording_listener.h"
#include "platform/manual_reset_event.h"
#include "platform/mutex.h"
#include "tasks/iq_task_manager.h"
#include "tasks/query_channel_source.h"
#include "unit/tasks/task_manager_test_access.h"

using yxprop::QueryChannelSource;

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

// The channel and the signed-in user a manager is handed, as the service hands its own; both can
// be changed while the manager runs.
class FakeChannelSource final : public QueryChannelSource {
 public:
  explicit FakeChannelSource(IQueryInfo* channel) : channel_(channel) {}
  IQueryInfo* QueryChannel() const override { return channel_.load(); }
  void SetQueryChannel(IQueryInfo* channel) { channel_.store(channel); }
  void SignedInUser(std::u16string* id) const override {
    yxplatform::MutexLock lock(mutex_);
    *id = user_;
  }
  void SetSignedInUser(std::u16string user) {
    yxplatform::MutexLock lock(mutex_);
    user_ = std::move(user);
  }

 private:
  std::atomic<IQueryInfo*> channel_;
  mutable yxplatform::Mutex mutex_;
  std::u16string user_ YX_GUARDED_BY(mutex_) = kSignedInUser;
};

// A manager that sends through a recording channel, with a wake-up event whose worker the test
// runs pass by pass (Pass) or starts on a thread (StartWorker).
class TaskManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = std::make_unique<CYXIQTaskManager>(source_);
    TaskManagerTestAccess::SetWakeEvent(*manager_, yxplatform::ManualResetEvent::Create());
    ASSERT_NE(manager_->WakeEvent(), nullptr);
  }

  void TearDown() override {
    manager_->Stop();
    manager_.reset();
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
    return sent.empty() ? std::string() : sent.back().SentId();
  }

  int32_t Match(const std::string& text) { return manager_->MatchAnswer(text.c_str()); }

  static std::string Result(IYXIQTask* task) {
    std::string out = "<none>";
    task->GetResult(&out);
    return out;
  }

  const StringMap empty_{};
  RecordingChannel channel_;
  FakeChannelSource source_{&channel_};
  std::unique_ptr<CYXIQTaskManager> manager_;
};

}  // namespace tasktest
