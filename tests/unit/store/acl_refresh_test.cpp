// The ACL refresh on its own, handed a store and a host link whose core records the events fired
// at it, as the service hands it its own: which events a refresh fires and in what order, that a
// receiver's fault ends only its own event, and that a knowledge-base answer is announced once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/host_link.h"
#include "host/app_core.h"
#include "host/host_events.h"
#include "platform/condition_variable.h"
#include "platform/fault_injection.h"
#include "platform/mutex.h"
#include "platform/schedule_perturbation.h"
#include "platform/thread.h"
#include "platform/thread_annotations.h"
#include "store/acl_refresh.h"
#include "unit/store/store_docs.h"

namespace {

using yxprop::AclRefresh;
using yxprop::HostLink;
using yxprop::RetiredTrees;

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

using storetest::RetiredNow;
using storetest::retiredMs;

// A document and a knowledge-base answer put off for want of a place. No thread can be started,
// so each is put off on the caller's thread and runs at the turns the test gives it.
class AclRefreshPutOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    retiredMs = 0;
    store_.SetXmlText(storetest::AclDocument(u"1").c_str());
    refresh_.RunAclUpdate();
    yxplatform::FailThreads(yxplatform::ThreadRole::kRefresh, yxplatform::kEvery);
  }
  void TearDown() override {
    yxplatform::FailThreads(yxplatform::ThreadRole::kRefresh, 0);
    refresh_.CloseAndJoinRefreshes();
    refresh_.CloseAndJoinKnowledgeBase();
    host_.SetCore(nullptr);
  }

  // Fills a retired place at each of `times` (ms) with a tree a reader was handed.
  void RetireTreesAt(std::initializer_list<int64_t> times) {
    for (int64_t at : times) {
      retiredMs = at;
      CYXProperty* acl = nullptr;
      ASSERT_TRUE(store_.FindNode(u"acl", &acl));
      refresh_.RunAclUpdate();
    }
    ASSERT_EQ(store_.RetiredCount(), RetiredTrees::kMaxRetired);
  }
  // A reader holds the list: the next answer needs a place.
  void HoldTheList() {
    CYXProperty* list = nullptr;
    ASSERT_TRUE(store_.FindNode(u"addons/kbs", &list));
  }
  std::u16string List() {
    CYXProperty* list = nullptr;
    if (!store_.FindNode(u"addons/kbs", &list)) return u"<none>";
    return storetest::Dump(*list);
  }
  // Gives the put-off runs their turns until `count` events were fired, or ten seconds passed.
  void RunPutOffUntilFired(size_t count) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (core_.Fired().size() < count && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      refresh_.RunPutOffIfDue(true);
    }
  }

  HostLink host_;
  CYXAclStore store_{&RetiredNow};
  AclRefresh refresh_{store_, host_};
  EventCore core_;
};

// The answer came after the document whose refresh waits: it goes in with that refresh and is
// announced after its events, even when its own turn comes first. A module reading the list at
// 125 finds it, and 127 follows.
TEST_F(AclRefreshPutOffTest, AnAnswerAfterAWaitingDocumentGoesInWithItsRefresh) {
  RetireTreesAt({0, 0, 0, 0});
  refresh_.StoreKnowledgeBase({{u"first", u"1"}});
  HoldTheList();
  host_.SetCore(&core_);
  // The document's refresh may begin in 300 ms; the answer after it in a millisecond.
  retiredMs = RetiredTrees::kGracePeriod.count() - 300;
  store_.SetXmlText(storetest::AclDocument(u"2").c_str());
  ASSERT_TRUE(refresh_.StartAclUpdateThread());
  retiredMs = RetiredTrees::kGracePeriod.count() - 1;
  refresh_.StoreKnowledgeBase({{u"late", u"1"}});
  ASSERT_EQ(core_.Fired(), std::vector<int32_t>{}) << "both wait";
  retiredMs = RetiredTrees::kGracePeriod.count() + 1;

  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  refresh_.RunPutOffIfDue(true);
  EXPECT_EQ(core_.Fired(), std::vector<int32_t>{}) << "the answer's turn came first";
  RunPutOffUntilFired(3);
  EXPECT_EQ(core_.Fired(),
            (std::vector<int32_t>{kEventAclRefreshed, kEventSerialChanged, kEventKnowledgeBase}));
  EXPECT_EQ(List(), u"kbs{late=1;}");
}

// A reader at every lock the refresh leaves: it holds the list from every tree there is, from a
// refresh's new tree before the put-off answer goes in included.
CYXAclStore* readerStore = nullptr;
thread_local bool reading = false;
void ReadTheListAtEveryLockLeft(yxplatform::SchedulePoint point) {
  if (point != yxplatform::SchedulePoint::kLockReleased || reading || readerStore == nullptr) {
    return;
  }
  reading = true;
  CYXProperty* list = nullptr;
  readerStore->FindNode(u"addons/kbs", &list);
  reading = false;
}

// A reader handed the new tree's list before the answer that waited for the refresh goes in: the
// answer then needs a place of its own, and is stored and announced once one frees.
TEST_F(AclRefreshPutOffTest, AnAnswerTheRefreshCouldNotTakeWaitsForAPlaceOfItsOwn) {
  // The oldest place frees at 5000, the others at 5100.
  RetireTreesAt({0, 100, 100, 100});
  retiredMs = RetiredTrees::kGracePeriod.count() - 50;
  store_.SetXmlText(storetest::AclDocument(u"2").c_str());
  ASSERT_TRUE(refresh_.StartAclUpdateThread());
  // Stored after the document, and kept by its refresh: the new tree has a list to hand out.
  refresh_.StoreKnowledgeBase({{u"first", u"1"}});
  HoldTheList();
  host_.SetCore(&core_);
  refresh_.StoreKnowledgeBase({{u"late", u"1"}});
  ASSERT_EQ(core_.Fired(), std::vector<int32_t>{}) << "both wait";

  retiredMs = RetiredTrees::kGracePeriod.count() + 1;
  readerStore = &store_;
  yxplatform::SetSchedulePointHook(&ReadTheListAtEveryLockLeft);
  RunPutOffUntilFired(2);
  yxplatform::SetSchedulePointHook(nullptr);
  readerStore = nullptr;
  EXPECT_EQ(core_.Fired(), (std::vector<int32_t>{kEventAclRefreshed, kEventSerialChanged}));
  EXPECT_EQ(List(), u"kbs{first=1;}");

  retiredMs = RetiredTrees::kGracePeriod.count() + 101;
  RunPutOffUntilFired(3);
  EXPECT_EQ(core_.Fired(),
            (std::vector<int32_t>{kEventAclRefreshed, kEventSerialChanged, kEventKnowledgeBase}));
  EXPECT_EQ(List(), u"kbs{late=1;}");
}

}  // namespace
