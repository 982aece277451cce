// The threads of the dispatcher: it calls the host with none of the service's locks held, so
// that a receiver of its events may use the service from any thread; and ACL documents are
// refreshed off the channel's thread, a burst of them coalescing into one refresh more.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/doubles/gate.h"
#include "harness/harness.h"
#include "host/event_handler.h"
#include "host/query_info_event.h"
#include "module_test.h"

namespace {

using yxharness::Harness;
using yxharness::SentEvent;

// Far beyond what a free lock costs, even under the sanitizers; the deliveries wait longer.
constexpr std::chrono::milliseconds kProbeWait{2000};
constexpr std::chrono::milliseconds kDeliveryWait = 3 * yxharness::kDefaultWait;

// Probes the service whenever the host is told of an event: fired (127, through the event
// manager) or sent (through the host's SendEvent hook). From a thread of its own the probe takes
// the store's lock (a node query) and the task manager's (a task made and finished); when both
// come back in time, the thread that told the host held neither. A probe that is kept waiting
// is joined only at the end, once the lock it waits for has been released.
class ProbingHandler final : public IAPP_interface::IEventHandler {
 public:
  explicit ProbingHandler(IYXProp* service) : service_(service) {}
  ~ProbingHandler() { JoinProbes(); }
  int32_t OnEvent(int32_t eventId, int32_t, int32_t) override {
    if (eventId == 127) Note(eventId);
    return 0;
  }
  void Note(int32_t eventId) {
    std::future<void> probe = std::async(std::launch::async, [service = service_] {
      service->GetPropNode(u"addons/kbs", nullptr);
      IYXIQTask* task = nullptr;
      if (service->CreateIQTask(&task) == 0 && task != nullptr) task->Finish();
    });
    const bool free = probe.wait_for(kProbeWait) == std::future_status::ready;
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(std::to_string(eventId) + (free ? " free" : " LOCKED"));
    probes_.push_back(std::move(probe));
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  void JoinProbes() {
    std::vector<std::future<void>> probes;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      probes.swap(probes_);
    }
    for (std::future<void>& probe : probes) probe.wait();
  }

 private:
  IYXProp* const service_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
  std::vector<std::future<void>> probes_;
};

class DispatcherThreadsTest : public yxtest::ModuleTest {
 protected:
  void TearDown() override {
    h_.Core().SetSendEventHook(nullptr);
    if (probing_) {
      probing_->JoinProbes();
      h_.Events().RemoveHandler(probing_.get());
    }
    h_.Shutdown();
  }

  // Outlives the channel's thread, which may still be inside it when a check failed.
  std::unique_ptr<ProbingHandler> probing_;
};

TEST_F(DispatcherThreadsTest, HostIsToldWithNoLockOfTheServiceHeld) {
  probing_ = std::make_unique<ProbingHandler>(service_);
  ProbingHandler& handler = *probing_;
  h_.Events().AddHandler(3, &handler);
  h_.Core().SetSendEventHook([&handler](const SentEvent& sent) {
    handler.Note(sent.eventId);
    return 0;
  });
  const struct Case {
    int32_t type;
    const char* payload;
    const char* expected;
  } cases[] = {
      {kResultIqResult,
       "<iq xmlns='jabber:client' type='result'><yx xmlns='yx:kbs'><a>1</a></yx></iq>", "127 free"},
      {kResultIqResult, "<iq xmlns='jabber:client' type='result'><ad xmlns='yx:ad'/></iq>",
       "130 free"},
      {kResultIqSet, "<iq xmlns='jabber:client' type='set'><ad xmlns='yx:ad'/></iq>", "130 free"},
      {kResultIqSet, "<iq xmlns='jabber:client' type='set'><yx xmlns='yx:bind' act='off'/></iq>",
       "111 free"},
      {kResultSyncSettings, "settings", "713 free"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const size_t before = handler.Seen().size();
    ASSERT_TRUE(
        h_.Channel()->DeliverTextAndWait(c.type, c.payload, std::nullopt, kDeliveryWait).has_value());
    const std::vector<std::string> seen = handler.Seen();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back(), c.expected);
  }
  handler.JoinProbes();
}

// Holds the first refresh in its event 125 until released, as a host whose event delivery is
// slow does, and notes the threads the refreshes ran on.
class HoldingHandler final : public IAPP_interface::IEventHandler {
 public:
  explicit HoldingHandler(const yxharness::QueryChannel* channel) : channel_(channel) {}
  int32_t OnEvent(int32_t eventId, int32_t, int32_t) override {
    if (eventId != 125) return 0;
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      threads_.insert(std::this_thread::get_id());
      onChannelThread_ = onChannelThread_ || channel_->OnChannelThread();
      first = ++arrived_ == 1;
    }
    if (first) first_.Pass(yxharness::kDefaultWait);
    return 0;
  }
  bool WaitForFirst() { return first_.WaitEntered(1, yxharness::kDefaultWait); }
  void Release() { first_.Release(); }
  size_t Threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_.size();
  }
  bool OnChannelThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return onChannelThread_;
  }

 private:
  const yxharness::QueryChannel* const channel_;
  yxdoubles::Gate first_{true};
  std::mutex mutex_;
  size_t arrived_ = 0;
  bool onChannelThread_ = false;
  std::set<std::thread::id> threads_;
};

std::string SerialDocument(size_t serial) {
  return "<yx><corp><sn>" + std::to_string(serial) + "</sn></corp></yx>";
}

// A burst of documents while a refresh runs: one more refresh follows it, on the same thread,
// never on the channel's, and it loads the newest document.
TEST_F(DispatcherThreadsTest, ABurstOfAclDocumentsRunsOneRefreshMoreAndLoadsTheNewest) {
  constexpr size_t kBurst = 200;
  HoldingHandler holding(h_.Channel());
  h_.Events().AddHandler(3, &holding);
  const uint64_t from = h_.Records().Size();
  EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultAclDocument, SerialDocument(0)), 0);
  ASSERT_TRUE(holding.WaitForFirst());
  // The channel hands each document over and goes on: it does not wait for the refresh.
  for (size_t i = 1; i <= kBurst; ++i) {
    EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultAclDocument, SerialDocument(i)), 0);
  }
  holding.Release();
  EXPECT_TRUE(h_.Records().WaitForCount(yxharness::KindIs("hostlib.ACLUpdateEventNotify"), 2,
                                        2 * yxharness::kDefaultWait, from));
  char16_t serial[16] = {};
  EXPECT_EQ(service_->GetCorpValue(0, u"sn", serial, 16), 3);
  EXPECT_EQ(std::u16string(serial), u"200");
  h_.Shutdown();  // joins the refreshes, also after a failed check: none is left to come
  EXPECT_EQ(h_.Records().CountKind("hostlib.ACLUpdateEventNotify", from), 2u);
  EXPECT_EQ(holding.Threads(), 1u);
  EXPECT_FALSE(holding.OnChannelThread());
  h_.Events().RemoveHandler(&holding);
}

}  // namespace
