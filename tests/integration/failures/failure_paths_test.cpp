// The module meeting failures of the platform through its boundary, as the host would see them:
// no wake-up event (the task manager's reduced mode, end to end), no worker thread, refresh
// threads refused, and allocations that fail at every point of an operation in turn. Faults are
// armed in the platform layer; this program replaces operator new with the counting hook.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness/allocation_probe.h"
#include "harness/doubles/recording_listener.h"
#include "harness/harness.h"
#include "host/query_info_event.h"
#include "host/yx_property.h"
#include "platform/fault_injection.h"
#include "platform/thread_census.h"
#include "module_test.h"

namespace {

using yxplatform::ThreadRole;

constexpr char kPeer[] = "carol@example.com/desk";
constexpr char kAclDocument[] = "<yx xmlns='yx:acl'><acl><chat>1</chat></acl><corp><sn>7</sn></corp></yx>";

std::string Answer(const std::string& id) {
  return "<iq xmlns='jabber:client' type='result' id='" + id + "' from='" + kPeer + "'/>";
}

class FailurePathsTest : public yxtest::LoadedModuleTest {
 protected:
  void TearDown() override {
    h_.Shutdown();
    yxplatform::ClearFaults();
  }

  // A sent request; its IQ id in `id`.
  IYXIQTask* SentTask(IIQTaskEvent* listener, std::string* id) {
    IYXIQTask* task = nullptr;
    EXPECT_EQ(h_.Service()->CreateIQTask(&task), 0);
    if (task == nullptr) return nullptr;
    task->SetListener(listener);
    task->SetTo(kPeer);
    task->SetQuery("get", "urn:xmpp:ping", nullptr, nullptr);
    const size_t before = h_.Channel()->Calls().size();
    EXPECT_EQ(task->Send(), 0);
    *id = h_.Channel()->Calls().at(before).assignedId;
    return task;
  }
};

TEST_F(FailurePathsTest, WithoutWakeUpEventAnswersArePolledFinishDeletesAtOnceAndNoCodeTwoComes) {
  yxplatform::FailEvents(yxplatform::kEvery);
  h_.Startup();
  EXPECT_EQ(yxplatform::LiveThreads(ThreadRole::kWorker), 1);
  yxdoubles::RecordingListener listener;
  std::string id;
  IYXIQTask* task = SentTask(&listener, &id);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult, Answer(id)), 1);
  EXPECT_EQ(task->HasResult(), true);
  std::string result;
  EXPECT_EQ(task->GetResult(&result), 0);
  EXPECT_EQ(result, Answer(id));
  // Several of the worker's 100 ms sleeps: a worker that still called back would have by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_EQ(listener.Count(2), 0u);
  task->Finish();
  // Deleted at once: the same answer again finds no task (a finished task not yet deleted would
  // still take it).
  EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult, Answer(id)), -1);
  EXPECT_EQ(h_.Shutdown(), 0);
  EXPECT_EQ(yxplatform::LiveThreads(ThreadRole::kWorker), 0);
}

TEST_F(FailurePathsTest, WithoutWorkerStartupAndShutdownGoOnAndTheNextStartupHasOne) {
  yxplatform::FailThreads(ThreadRole::kWorker, yxplatform::kEvery);
  h_.Startup();
  EXPECT_EQ(yxplatform::LiveThreads(ThreadRole::kWorker), 0);
  ASSERT_NE(h_.Service(), nullptr);
  yxdoubles::RecordingListener listener;
  std::string id;
  IYXIQTask* task = SentTask(&listener, &id);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult, Answer(id)), 1);
  EXPECT_TRUE(task->HasResult());
  EXPECT_EQ(h_.Shutdown(), 0);
  // The startup disarmed the fault.
  h_.Startup();
  EXPECT_EQ(yxplatform::LiveThreads(ThreadRole::kWorker), 1);
}

TEST_F(FailurePathsTest, RefusedRefreshThreadsLeaveNothingRunningAndTheStoreKeepsWorking) {
  h_.Startup();
  yxplatform::FailThreads(ThreadRole::kRefresh, yxplatform::kEvery);
  EXPECT_EQ(
      h_.Channel()->DeliverTextAndWait(kResultAclDocument, "<yx><corp><sn>1</sn></corp></yx>"), 0);
  EXPECT_EQ(yxplatform::LiveThreads(ThreadRole::kRefresh), 0);
  // Without a thread the refresh ran on the channel's, before the delivery returned.
  const std::vector<yxharness::Record> ends = h_.Records().OfKind("hostlib.ACLUpdateEventNotify");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends.front().thread, "channel");
  std::u16string sn(16, u'\0');
  EXPECT_EQ(h_.Service()->GetCorpValue(0, u"sn", sn.data(), 16), 1);
  yxplatform::FailThreads(ThreadRole::kRefresh, 0);
  // A storm of documents: every refresh thread has ended once the module is shut down.
  for (int i = 0; i < 20; ++i) {
    h_.Channel()->DeliverText(kResultAclDocument,
                              "<yx><corp><sn>" + std::to_string(i) + "</sn></corp></yx>");
  }
  h_.Channel()->WaitIdle();
  EXPECT_EQ(h_.Shutdown(), 0);
  EXPECT_EQ(yxplatform::LiveThreads(ThreadRole::kRefresh), 0);
  EXPECT_EQ(yxplatform::LiveThreads(ThreadRole::kWorker), 0);
}

// Refresh threads refused: the channel's thread runs the refreshes itself. Once every place for a
// retired tree holds one that another module was handed a node of within the grace period, the
// next document's refresh is put off rather than waited for on the channel's thread: what the
// channel delivers behind it is taken at once, and the document is loaded by the first result
// that comes once a place is free. No held node is freed early meanwhile.
TEST_F(FailurePathsTest, RefusedRefreshThreadsNeverKeepTheChannelWaitingForARetiredTreesPlace) {
  h_.Startup();
  yxplatform::FailThreads(ThreadRole::kRefresh, yxplatform::kEvery);
  const auto document = [](int serial) {
    return "<yx><acl><five>hello</five></acl><corp><sn>" + std::to_string(serial) +
           "</sn></corp></yx>";
  };
  const auto serial = [&] {
    char16_t buffer[16] = {};
    h_.Service()->GetCorpValue(0, u"sn", buffer, 16);
    return std::u16string(buffer);
  };
  std::vector<CYXProperty*> held;
  std::chrono::steady_clock::time_point firstHeld;
  for (int i = 1; i <= 5; ++i) {
    if (i == 2) firstHeld = std::chrono::steady_clock::now();
    EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultAclDocument, document(i)), 0);
    CYXProperty* acl = nullptr;
    ASSERT_EQ(h_.Service()->GetPropNode(u"acl", &acl), 0);
    held.push_back(acl);
  }
  ASSERT_EQ(serial(), u"5");
  // Four held trees are retired now; the sixth document's refresh has no place for the fifth.
  const auto start = std::chrono::steady_clock::now();
  h_.Channel()->DeliverText(kResultAclDocument, document(6));
  std::string id;
  yxdoubles::RecordingListener listener;
  IYXIQTask* task = SentTask(&listener, &id);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult, Answer(id), std::nullopt,
                                             std::chrono::milliseconds(2500)),
            1)
      << "the channel's thread waited for a retired tree";
  // Put off, unless this machine took so long that the oldest place has freed up meanwhile (as
  // under valgrind).
  if (std::chrono::steady_clock::now() - firstHeld < std::chrono::seconds(4)) {
    EXPECT_EQ(serial(), u"5");
  }
  for (const CYXProperty* acl : held) {
    std::u16string value;
    ASSERT_TRUE(acl->FindSubStrValue(u"five", value));
    EXPECT_EQ(value, u"hello");
  }
  // After the grace period any result lets the put-off refresh run.
  std::this_thread::sleep_until(start + std::chrono::milliseconds(5200));
  EXPECT_EQ(h_.Channel()->DeliverTextAndWait(77, "x"), 0);
  EXPECT_EQ(serial(), u"6");
  EXPECT_EQ(yxplatform::LiveThreads(ThreadRole::kRefresh), 0);
  task->Finish();
}

// One operation run with its Nth counted allocation failing, for N = 1, 2, ... until the
// operation runs through without the fault striking. Whatever point fails, the operation
// reports a result of its contract, nothing leaks (the sanitizer builds check) and, with memory
// again, the same operation succeeds. Not swept: the first parse on a thread, where a failure
// while the thread's parser is set up leaks that parser.
struct SweepCase {
  const char* name;
  // Only the allocations of the test's thread count (a lookup's answer is not failed: that would
  // only make the lookup wait out its 3 s each time).
  bool callerOnly;
  // Arms nothing; runs the operation once and tells whether its result is one the contract
  // allows (`sound`).
  std::function<void(yxharness::Harness&, bool* sound)> run;
  // The operation with memory again: true when it succeeded.
  std::function<bool(yxharness::Harness&)> works;
};

TEST_F(FailurePathsTest, AnAllocationFailingAtAnyPointOfAnOperationIsReportedAndLeavesItWorking) {
  if (!yxharness::AllocationFaultsReachable()) {
    GTEST_SKIP() << "this build's operator new is not the counting one";
  }
  const SweepCase cases[] = {
      {"CreateIQTask", true,
       [](yxharness::Harness& h, bool* sound) {
         IYXIQTask* task = nullptr;
         int32_t result = 0;
         {
           yxplatform::CountedAllocations module;
           result = h.Service()->CreateIQTask(&task);
         }
         *sound = (result == 0 && task != nullptr) || (result == -1 && task == nullptr);
         if (task != nullptr) task->Finish();
       },
       [](yxharness::Harness& h) {
         IYXIQTask* task = nullptr;
         const bool made = h.Service()->CreateIQTask(&task) == 0 && task != nullptr;
         if (task != nullptr) task->Finish();
         return made;
       }},
      {"knowledge-base answer", false,
       [](yxharness::Harness& h, bool* sound) {
         const std::optional<int32_t> result = h.Channel()->DeliverTextAndWait(
             kResultIqResult, yxharness::ResultStanza("<yx xmlns='yx:kbs'><faq>f</faq></yx>"));
         // 1 when it was taken as a knowledge-base answer; -1 when it could not even be read.
         *sound = result == 1 || result == -1;
       },
       [](yxharness::Harness& h) {
         h.Channel()->DeliverTextAndWait(
             kResultIqResult, yxharness::ResultStanza("<yx xmlns='yx:kbs'><faq>f</faq></yx>"));
         CYXProperty* node = nullptr;
         return h.Service()->GetPropNode(u"addons/kbs", &node) == 0 && node != nullptr;
       }},
      // The refresh thread is started on the channel's thread inside the delivery, so the
      // points of starting it (the thread's own objects) are swept too.
      {"ACL document", false,
       [](yxharness::Harness& h, bool* sound) {
         const uint64_t from = h.Records().Size();
         const std::optional<int32_t> result =
             h.Channel()->DeliverTextAndWait(kResultAclDocument, kAclDocument);
         *sound = result == 0 || result == -1;
         // A refresh that got under way ends before the next step; one that failed notifies not.
         h.Records().WaitForKind("hostlib.ACLUpdateEventNotify", std::chrono::milliseconds(300),
                                 from);
       },
       [](yxharness::Harness& h) {
         const uint64_t from = h.Records().Size();
         h.Channel()->DeliverTextAndWait(kResultAclDocument, kAclDocument);
         if (!h.Records().WaitForKind("hostlib.ACLUpdateEventNotify", yxharness::kDefaultWait,
                                      from)) {
           return false;
         }
         char16_t value[16] = {};
         return h.Service()->GetAclValue(0, u"chat", value, 16) == 1 &&
                std::u16string(value) == u"1";
       }},
      {"LookupResource", true,
       [](yxharness::Harness& h, bool* sound) {
         char16_t name[1024] = {};
         int32_t result = 0;
         {
           yxplatform::CountedAllocations module;
           result = h.Service()->LookupResource(u"bob@example.com", name);
         }
         *sound = result == 0 || result == -1;
       },
       [](yxharness::Harness& h) {
         char16_t name[1024] = {};
         return h.Service()->LookupResource(u"bob@example.com", name) == 0 &&
                std::u16string(name) == u"desk";
       }},
  };
  for (const SweepCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool struck = true;
    for (uint64_t nth = 1; struck && nth < 500; ++nth) {
      SCOPED_TRACE("allocation " + std::to_string(nth));
      h_.Startup();
      ASSERT_NE(h_.Service(), nullptr);
      h_.Server().SetResources(u"bob@example.com", {{"bob@example.com/desk", "", "", ""}});
      // The channel's new thread parses once first: the parser it keeps for the thread is made
      // on its first parse, and that point is left out here (see the sweep's note below).
      h_.Channel()->DeliverTextAndWait(kResultIqResult, Answer("warm-up"));
      const uint64_t before = yxplatform::FaultsSoFar().allocations;
      yxplatform::FailAllocation(nth, 0, c.callerOnly);
      bool sound = false;
      c.run(h_, &sound);
      yxplatform::FailAllocation(0);
      struck = yxplatform::FaultsSoFar().allocations != before;
      EXPECT_TRUE(sound);
      EXPECT_TRUE(c.works(h_));
      h_.Shutdown();
    }
    EXPECT_FALSE(struck) << "the operation still failed after 500 allocations";
  }
}

}  // namespace

namespace {

// Dll_Startup with its Nth counted allocation failing, for N = 1, 2, ... until a startup runs
// through without the fault striking. The points include those of starting the worker (the
// thread's own objects, in the host library's copy of the platform layer on Windows). Whatever
// point fails, the startup returns, shutdown takes back what it made and no worker is left, and
// the next startup, with memory again, gives a service whose tasks are answered.
TEST_F(FailurePathsTest, AnAllocationFailingAtAnyPointOfStartupLeavesTheNextStartupWorking) {
  if (!yxharness::AllocationFaultsReachable()) {
    GTEST_SKIP() << "this build's operator new is not the counting one";
  }
  bool struck = true;
  for (uint64_t nth = 1; struck && nth < 2000; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth));
    const uint64_t before = yxplatform::FaultsSoFar().allocations;
    yxplatform::FailAllocation(nth);
    h_.Startup();  // disarms the fault when it returns
    struck = yxplatform::FaultsSoFar().allocations != before;
    h_.Shutdown();
    EXPECT_EQ(yxplatform::LiveThreads(ThreadRole::kWorker), 0);
    h_.Startup();
    ASSERT_NE(h_.Service(), nullptr);
    yxdoubles::RecordingListener listener;
    std::string id;
    IYXIQTask* task = SentTask(&listener, &id);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult, Answer(id)), 1);
    EXPECT_TRUE(listener.WaitFor(2, 1));
    task->Finish();
    h_.Shutdown();
  }
  EXPECT_FALSE(struck) << "startup still failed after 2000 allocations";
}

}  // namespace
