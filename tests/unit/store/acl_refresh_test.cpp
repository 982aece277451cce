// The ACL refresh on its own, handed a store and a host link whose core records the events fired
// at it, as the service hands it its own: which events a refresh fires and in what order, that a
// receiver's fault ends only its own event, and that a knowledge-base answer is announced once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/host_link.h"
#include "host/app_core.h"
#include "host/host_events.h"
#include "platform/condition_variable.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "store/acl_refresh.h"
#include "unit/store/store_docs.h"

namespace {

using yxprop::AclRefresh;
using yxprop::HostLink;

// Records the ids of the events fired at it, from any thread; the event `throwing` throws after
// it was recorded, as a neighbour's faulty receiver would.
class EventCore final : public IAPP_interface::IAppCore {
 public:
  explicit EventCore(int32_t throwing = 0) : throwing_(throwing) {}
  int32_t RegisterService(const char16_t*, void*) override { return 0; }
  int32_t UnregisterService(int32_t) override { return 0; }
  int32_t GetInterface(const char16_t*, void**) override { return -1; }
  int32_t SendEvent(int32_t, intptr_t, intptr_t, int32_t) override { return 0; }
  int32_t FireEvent(int32_t eventId, int32_t, int32_t, int32_t) override {
    {
      yxplatform::MutexLock lock(mutex_);
      fired_.push_back(eventId);
      changed_.NotifyAll();
    }
    if (eventId == throwing_) throw std::runtime_error("the receiver's fault");
    return 0;
  }
  std::vector<int32_t> Fired() const {
    yxplatform::MutexLock lock(mutex_);
    return fired_;
  }
  // Once `count` events were fired, or ten seconds passed.
  void WaitFor(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    yxplatform::MutexLock lock(mutex_);
    while (fired_.size() < count && changed_.WaitUntil(deadline)) {
    }
  }

 private:
  const int32_t throwing_;
  mutable yxplatform::Mutex mutex_;
  std::vector<int32_t> fired_ YX_GUARDED_BY(mutex_);
  yxplatform::ConditionVariable changed_{&mutex_};
};

class AclRefreshTest : public ::testing::Test {
 protected:
  void Use(IAPP_interface::IAppCore* core) { host_.SetCore(core); }

  HostLink host_;
  CYXAclStore store_{&storetest::GracePeriodPerLook};
  AclRefresh refresh_{store_, host_};
};

// 125 after every refresh, 126 after it when the serial changed.
TEST_F(AclRefreshTest, ARefreshFiresItsEventAndTheSerialsOnlyWhenTheSerialChanged) {
  struct Case {
    const char16_t* first;
    const char16_t* second;
    std::vector<int32_t> secondFires;
  };
  const Case cases[] = {
      {u"1", u"1", {kEventAclRefreshed}},
      {u"1", u"2", {kEventAclRefreshed, kEventSerialChanged}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.second, c.second + 1));
    EventCore core;
    Use(&core);
    store_.SetXmlText(storetest::AclDocument(c.first).c_str());
    refresh_.RunAclUpdate();
    EXPECT_EQ(core.Fired(), (std::vector<int32_t>{kEventAclRefreshed, kEventSerialChanged}));
    EventCore next;
    Use(&next);
    store_.SetXmlText(storetest::AclDocument(c.second).c_str());
    refresh_.RunAclUpdate();
    EXPECT_EQ(next.Fired(), c.secondFires);
    store_.ClearStore();
  }
  Use(nullptr);
}

// A receiver that throws at 125 keeps neither 126 nor the refresh's return from coming, on the
// caller's thread and on a refresh thread alike.
TEST_F(AclRefreshTest, AReceiverThatThrowsEndsOnlyItsOwnEvent) {
  EventCore core(kEventAclRefreshed);
  Use(&core);
  store_.SetXmlText(storetest::AclDocument(u"1").c_str());
  refresh_.RunAclUpdate();
  store_.SetXmlText(storetest::AclDocument(u"2").c_str());
  ASSERT_TRUE(refresh_.StartAclUpdateThread());
  // Closing would drop a refresh that has not begun: it is waited for first.
  core.WaitFor(4);
  refresh_.CloseAndJoinRefreshes();
  EXPECT_EQ(core.Fired(), (std::vector<int32_t>{kEventAclRefreshed, kEventSerialChanged,
                                                kEventAclRefreshed, kEventSerialChanged}));
  EXPECT_FALSE(refresh_.StartAclUpdateThread()) << "closed";
  Use(nullptr);
}

// An answer that goes in at once is announced at once, and once; with no core nothing is fired
// and the answer is stored all the same.
TEST_F(AclRefreshTest, AKnowledgeBaseAnswerStoredAtOnceIsAnnouncedOnce) {
  EventCore core;
  Use(&core);
  refresh_.StoreKnowledgeBase({{u"a", u"1"}});
  EXPECT_EQ(core.Fired(), std::vector<int32_t>{kEventKnowledgeBase});
  Use(nullptr);
  refresh_.StoreKnowledgeBase({{u"b", u"2"}});
  CYXProperty* list = nullptr;
  ASSERT_TRUE(store_.FindNode(u"addons/kbs", &list));
  ASSERT_NE(list, nullptr);
  std::u16string value;
  EXPECT_NE(list->FindSubStrValue(u"b", value), 0);
  EXPECT_EQ(value, u"2");
  EXPECT_EQ(core.Fired(), std::vector<int32_t>{kEventKnowledgeBase});
}

}  // namespace
