// No exception crosses an entry of the module: when a call the module makes on the host throws
// (an allocation failure inside the host, a fault of the host's code), the entry that made it
// returns its failure value, the channel's thread lives on, and an IQ set still reaches the
// tasks whatever became of its push.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "harness/harness.h"
#include "host/query_info_event.h"
#include "module_runtime.h"
#include "module_test.h"

namespace {

constexpr int32_t kAclLoaded = 125;

class BoundaryExceptionsTest : public yxtest::ModuleTest {
 protected:
  void SetUp() override {
    // Every case throws in this program and expects the module to catch it.
    if (!yxtest::kExceptionsUnwindIntoTheModule) GTEST_SKIP() << yxtest::kOwnRuntimeSkip;
    ModuleTest::SetUp();
  }
  void TearDown() override {
    if (!h_.Loaded()) return;
    h_.Core().SetSendEventHook(nullptr);
    ModuleTest::TearDown();
  }

  // Every SendEvent of the host throws what `raise` throws.
  void HostEventsThrow(std::function<void()> raise) {
    h_.Core().SetSendEventHook([raise](const yxharness::SentEvent&) -> int32_t {
      raise();
      return 0;
    });
  }

  // A sent request waiting for its answer; its id.
  std::string WaitingTask(IYXIQTask** task) {
    EXPECT_EQ(service_->CreateIQTask(task), 0);
    (*task)->SetQuery("get", "yx:a", &empty_, &empty_);
    EXPECT_EQ((*task)->Send(), 0);
    std::string id;
    for (const yxharness::ChannelCall& call : h_.Channel()->Calls()) {
      if (call.op == yxharness::ChannelOp::kSendQuery) id = call.assignedId;
    }
    return id;
  }

  const StringMap empty_{};
};

TEST_F(BoundaryExceptionsTest, ResultWhoseHostEventThrowsReportsItsFailureValue) {
  struct Case {
    const char* name;
    int32_t type;
    std::string payload;
    int32_t expected;
  };
  const Case cases[] = {
      {"settings change (713)", kResultSyncSettings, "settings", 0},
      {"advertisement answer (130)", kResultIqResult,
       "<iq xmlns='jabber:client' type='result' id='x'><ad xmlns='yx:ad'/></iq>", -1},
      {"bind push (111)", kResultIqSet,
       "<iq xmlns='jabber:client' type='set'><yx xmlns='yx:bind' act='off' msg='bye'/></iq>", -1},
  };
  const std::function<void()> raises[] = {
      [] { throw std::bad_alloc(); },
      [] { throw std::runtime_error("host fault"); },
  };
  for (const Case& c : cases) {
    for (const std::function<void()>& raise : raises) {
      SCOPED_TRACE(c.name);
      HostEventsThrow(raise);
      EXPECT_EQ(h_.Channel()->DeliverTextAndWait(c.type, c.payload), c.expected);
    }
  }
  // The channel's thread is still there to deliver.
  h_.Core().SetSendEventHook(nullptr);
  EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultSyncSettings, "settings"), 0);
}

TEST_F(BoundaryExceptionsTest, IqSetReachesItsTaskWhenThePushFailsHalfWay) {
  IYXIQTask* task = nullptr;
  const std::string id = WaitingTask(&task);
  HostEventsThrow([] { throw std::bad_alloc(); });
  const std::string set =
      "<iq xmlns='jabber:client' type='set' id='" + id + "'><ad xmlns='yx:ad'/></iq>";
  EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqSet, set), 1);
  EXPECT_TRUE(task->HasResult());
  std::string result;
  EXPECT_EQ(task->GetResult(&result), 0);
  EXPECT_EQ(result, set);
  task->Finish();
}

// Another module's handler that throws out of the host's FireEvent while a refresh thread fires
// 125 must not end the process, and the next document must still be loaded and announced.
TEST_F(BoundaryExceptionsTest, RefreshWhoseEventReceiverThrowsLeavesTheProcessAndLaterRefreshes) {
  struct ThrowingHandler : IAPP_interface::IEventHandler {
    int32_t OnEvent(int32_t eventId, int32_t, int32_t) override {
      if (eventId == kAclLoaded && throwing.load()) throw std::runtime_error("neighbour fault");
      return 0;
    }
    std::atomic<bool> throwing{true};
  } neighbour;
  h_.Events().AddHandler(0, &neighbour);
  const auto loadedEvents = [this] {
    size_t count = 0;
    for (const yxharness::FiredEvent& e : h_.Core().FiredEvents()) count += e.eventId == kAclLoaded;
    return count;
  };
  // The host notes each event it fires (after it counted it, before it delivers it).
  const auto loadedWithin = [this](size_t count) {
    return h_.Records().WaitForCount(
        yxharness::KindWith("core.FireEvent", {{"event", std::to_string(kAclLoaded)}}), count,
        std::chrono::seconds(5));
  };
  EXPECT_EQ(
      h_.Channel()->DeliverTextAndWait(kResultAclDocument, "<yx><corp><sn>1</sn></corp></yx>"), 0);
  ASSERT_TRUE(loadedWithin(1));
  EXPECT_EQ(loadedEvents(), 1u);
  neighbour.throwing = false;
  EXPECT_EQ(
      h_.Channel()->DeliverTextAndWait(kResultAclDocument, "<yx><corp><sn>2</sn></corp></yx>"), 0);
  ASSERT_TRUE(loadedWithin(2));
  EXPECT_EQ(loadedEvents(), 2u);
  char16_t serial[8] = {};
  EXPECT_EQ(service_->GetCorpValue(0, u"sn", serial, 8), 1);
  EXPECT_EQ(std::u16string(serial), u"2");
  h_.Events().RemoveHandler(&neighbour);
}

}  // namespace
