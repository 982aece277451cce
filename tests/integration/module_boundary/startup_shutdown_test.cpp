// The module's start and stop as the host sees them: which host calls Dll_Startup and
// Dll_Shutdown make, in which order and with which arguments, and how they behave when parts of
// the host are missing or the entry points are called out of turn.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/doubles/recording_listener.h"
#include "harness/harness.h"
#include "harness/process_info.h"
#include "platform/thread_census.h"
#include "module_runtime.h"
#include "module_test.h"

namespace {

using yxharness::Harness;
using yxharness::HostInterface;
using yxharness::Record;

// What the module asks of the host, in order: every host core, event manager and channel call,
// without the harness's own deliveries. Lines are ToLine() without the time.
std::vector<std::string> HostCalls(const Harness& h, uint64_t from) {
  std::vector<std::string> lines;
  for (const Record& r : h.Records().Since(from)) {
    const bool host = r.kind.starts_with("core.") || r.kind.starts_with("events.") ||
                      r.kind.starts_with("net.") || r.kind.starts_with("data.") ||
                      r.kind.starts_with("channel.");
    const bool ours = r.kind == "channel.Deliver" || r.kind == "channel.OnQueryInfo" ||
                      r.kind == "events.Deliver" || r.kind == "events.OnEvent";
    if (host && !ours) lines.push_back(r.ToLine(false));
  }
  return lines;
}

// Threads of this process right now.
size_t ThreadCount() { return yxharness::ProcessThreadCount(); }

// Waits until the process has `expected` threads (an ended thread may linger a moment after it
// was joined); the last count seen.
size_t WaitForThreadCount(size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + yxharness::kDefaultWait;
  size_t count = ThreadCount();
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    count = ThreadCount();
  }
  return count;
}

// The thread count once it stayed the same for a while.
size_t SettledThreadCount() {
  size_t count = ThreadCount();
  for (int same = 0; same < 5;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const size_t now = ThreadCount();
    same = now == count ? same + 1 : 0;
    count = now;
  }
  return count;
}

class FrameLifecycleTest : public yxtest::LoadedModuleTest {};

TEST_F(FrameLifecycleTest, StartupOpensChannelThenRegistersThenSubscribes) {
  ASSERT_EQ(h_.Startup(), 0);
  // p1: the channel's callback view, p2: the registered service view, p3: the event handler
  // view; three views of one object, each handed to the host where it belongs.
  EXPECT_EQ(HostCalls(h_, 0), (std::vector<std::string>{
                                  "channel.Create sink=p1 channel=1",
                                  "core.RegisterService name=prop_interface object=p2 result=1",
                                  "core.GetInterface name=core_eventmagr result=0",
                                  "events.AddHandler kind=3 handler=p3",
                              }));
  ASSERT_NE(h_.Service(), nullptr);
  ASSERT_EQ(h_.Events().SubscriptionCount(), 1u);
  EXPECT_NE(static_cast<void*>(h_.Events().Subscriptions()[0].handler),
            static_cast<void*>(h_.Service()));
  // The handler answers host events, even one it does not know.
  EXPECT_EQ(h_.DeliverEvent(9999, 1, 2), (std::vector<int32_t>{0}));
  h_.Shutdown();
}

TEST_F(FrameLifecycleTest, ShutdownUndoesStartupInReverseOrder) {
  ASSERT_EQ(h_.Startup(), 0);
  const uint64_t from = h_.Records().Size();
  ASSERT_EQ(h_.Shutdown(), 0);
  EXPECT_EQ(HostCalls(h_, from), (std::vector<std::string>{
                                     "core.GetInterface name=core_eventmagr result=0",
                                     "events.RemoveHandler handler=p3 result=0",
                                     "core.UnregisterService registration=1 result=0",
                                     "channel.Destroy channel=1",
                                 }));
  EXPECT_EQ(h_.Events().SubscriptionCount(), 0u);
  EXPECT_TRUE(h_.Core().Services().empty());
  EXPECT_EQ(h_.Channels().OpenCount(), 0u);
}

TEST_F(FrameLifecycleTest, ShutdownWithoutStartupMakesNoCalls) {
  const uint64_t from = h_.Records().Size();
  EXPECT_EQ(h_.Shutdown(), 0);
  EXPECT_TRUE(HostCalls(h_, from).empty());
  EXPECT_EQ(h_.Records().CountKind("log", from), 0u);
}

TEST_F(FrameLifecycleTest, NullCoreRunsTheServiceWithoutAnyHostCall) {
  ASSERT_EQ(h_.Startup(/*nullCore=*/true), 0);
  // The service exists and has its channel; the host knows nothing of it.
  EXPECT_EQ(HostCalls(h_, 0), (std::vector<std::string>{"channel.Create sink=p1 channel=1"}));
  ASSERT_NE(h_.Channel(), nullptr);
  EXPECT_EQ(h_.Service(), nullptr);
  // The channel reaches the running service: a result type it does not know is answered with 0.
  EXPECT_EQ(h_.Channel()->DeliverTextAndWait(77, "x"), 0);

  const uint64_t from = h_.Records().Size();
  EXPECT_EQ(h_.Shutdown(), 0);
  EXPECT_EQ(HostCalls(h_, from), (std::vector<std::string>{"channel.Destroy channel=1"}));
}

TEST_F(FrameLifecycleTest, NullCoreStillStartsAndJoinsTheWorker) {
  // Without a channel the worker is the only thread the module starts.
  h_.Server().SetChannelUnavailable(true);
  // A sanitizer's runtime may start a helper thread along with the process's first thread.
  std::thread([] {}).join();
  const size_t before = SettledThreadCount();
  ASSERT_EQ(h_.Startup(/*nullCore=*/true), 0);
  EXPECT_EQ(WaitForThreadCount(before + 1), before + 1);
  ASSERT_EQ(h_.Shutdown(), 0);
  EXPECT_EQ(WaitForThreadCount(before), before);
  // Asked for a channel and refused; nothing else reached the host.
  EXPECT_EQ(HostCalls(h_, 0),
            (std::vector<std::string>{"channel.Create sink=p1 channel=null result=\"null\""}));
}

TEST_F(FrameLifecycleTest, ShutdownAgainAsksTheHostNothing) {
  // Everything the first shutdown took back is gone; a number handed back once may already
  // belong to another module's service, so it is not handed back again.
  ASSERT_EQ(h_.Startup(), 0);
  ASSERT_EQ(h_.Shutdown(), 0);
  const uint64_t from = h_.Records().Size();
  ASSERT_EQ(h_.Shutdown(), 0);
  EXPECT_EQ(HostCalls(h_, from), std::vector<std::string>{});
}

// The event manager can be missing when the module starts, when it stops, or both; the service
// is registered and unregistered regardless, and only subscribed / unsubscribed when it is there.
struct MissingEventManagerCase {
  const char* name;
  bool availableAtStartup;
  bool availableAtShutdown;
  std::vector<std::string> startup;
  std::vector<std::string> shutdown;
};

// GoogleTest prints each case when it registers it; its raw bytes would include the padding.
void PrintTo(const MissingEventManagerCase& c, std::ostream* os) { *os << c.name; }

class MissingEventManagerTest : public FrameLifecycleTest,
                                public ::testing::WithParamInterface<MissingEventManagerCase> {};

TEST_P(MissingEventManagerTest, RegistrationDoesNotDependOnTheEventManager) {
  const MissingEventManagerCase& c = GetParam();
  h_.Core().SetAvailable(HostInterface::kEventManager, c.availableAtStartup);
  ASSERT_EQ(h_.Startup(), 0);
  EXPECT_EQ(HostCalls(h_, 0), c.startup);
  ASSERT_NE(h_.Service(), nullptr);

  h_.Core().SetAvailable(HostInterface::kEventManager, c.availableAtShutdown);
  const uint64_t from = h_.Records().Size();
  ASSERT_EQ(h_.Shutdown(), 0);
  EXPECT_EQ(HostCalls(h_, from), c.shutdown);
  EXPECT_TRUE(h_.Core().Services().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Frame, MissingEventManagerTest,
    ::testing::Values(
        MissingEventManagerCase{
            "MissingThroughout",
            false,
            false,
            {"channel.Create sink=p1 channel=1",
             "core.RegisterService name=prop_interface object=p2 result=1",
             "core.GetInterface name=core_eventmagr result=-1"},
            {"core.GetInterface name=core_eventmagr result=-1",
             "core.UnregisterService registration=1 result=0", "channel.Destroy channel=1"}},
        MissingEventManagerCase{
            "MissingAtStartupOnly",
            false,
            true,
            {"channel.Create sink=p1 channel=1",
             "core.RegisterService name=prop_interface object=p2 result=1",
             "core.GetInterface name=core_eventmagr result=-1"},
            // Never subscribed: the manager reports it did not know the handler.
            {"core.GetInterface name=core_eventmagr result=0",
             "events.RemoveHandler handler=p3 result=-1",
             "core.UnregisterService registration=1 result=0", "channel.Destroy channel=1"}},
        MissingEventManagerCase{
            "MissingAtShutdownOnly",
            true,
            false,
            {"channel.Create sink=p1 channel=1",
             "core.RegisterService name=prop_interface object=p2 result=1",
             "core.GetInterface name=core_eventmagr result=0",
             "events.AddHandler kind=3 handler=p3"},
            {"core.GetInterface name=core_eventmagr result=-1",
             "core.UnregisterService registration=1 result=0", "channel.Destroy channel=1"}}),
    [](const ::testing::TestParamInfo<MissingEventManagerCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(FrameLifecycleTest, SecondStartupRegistersAgainAndShutdownTakesBackBoth) {
  ASSERT_EQ(h_.Startup(), 0);
  ASSERT_EQ(h_.Startup(), 0);
  // One object, one channel; registered and subscribed twice.
  EXPECT_EQ(HostCalls(h_, 0), (std::vector<std::string>{
                                  "channel.Create sink=p1 channel=1",
                                  "core.RegisterService name=prop_interface object=p2 result=1",
                                  "core.GetInterface name=core_eventmagr result=0",
                                  "events.AddHandler kind=3 handler=p3",
                                  "core.RegisterService name=prop_interface object=p2 result=2",
                                  "core.GetInterface name=core_eventmagr result=0",
                                  "events.AddHandler kind=3 handler=p3",
                              }));
  const uint64_t from = h_.Records().Size();
  ASSERT_EQ(h_.Shutdown(), 0);
  // Each startup undone, newest first (this event manager drops every subscription of a
  // handler at the first RemoveHandler).
  EXPECT_EQ(HostCalls(h_, from), (std::vector<std::string>{
                                     "core.GetInterface name=core_eventmagr result=0",
                                     "events.RemoveHandler handler=p3 result=0",
                                     "core.UnregisterService registration=2 result=0",
                                     "core.GetInterface name=core_eventmagr result=0",
                                     "events.RemoveHandler handler=p3 result=-1",
                                     "core.UnregisterService registration=1 result=0",
                                     "channel.Destroy channel=1",
                                 }));
  EXPECT_TRUE(h_.Core().Services().empty());
  EXPECT_TRUE(h_.Events().Subscriptions().empty());
}

// Whatever startups came before, the host holds nothing of the module after Dll_Shutdown: no
// service under "prop_interface", no handler; a host event then reaches nobody.
TEST_F(FrameLifecycleTest, AfterShutdownTheHostHoldsNoPointerIntoTheModule) {
  struct Case {
    const char* name;
    std::vector<bool> nullCores;  // one startup each
    size_t registrations;
  };
  const Case cases[] = {
      {"core", {false}, 1},
      {"core, then null core", {false, true}, 1},
      {"null core, then core", {true, false}, 1},
      {"core twice", {false, false}, 2},
      {"core, null core, core", {false, true, false}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t from = h_.Records().Size();
    for (const bool nullCore : c.nullCores) ASSERT_EQ(h_.Startup(nullCore), 0);
    ASSERT_NE(h_.Service(), nullptr);
    EXPECT_EQ(h_.Core().Services().size(), c.registrations);
    ASSERT_EQ(h_.Shutdown(), 0);
    EXPECT_TRUE(h_.Core().Services().empty());
    EXPECT_TRUE(h_.Events().Subscriptions().empty());
    size_t unregistered = 0;
    for (const std::string& line : HostCalls(h_, from)) {
      if (line.starts_with("core.UnregisterService") && line.ends_with("result=0")) ++unregistered;
    }
    EXPECT_EQ(unregistered, c.registrations);
    // Delivered to no handler: none of the module is left to call.
    EXPECT_TRUE(h_.DeliverEvent(125).empty());
  }
}

TEST_F(FrameLifecycleTest, NoModuleThreadOutlivesShutdown) {
  // Each ACL document starts a refresh thread; shutdown comes while they run. Once Dll_Shutdown
  // returned, nothing of the module may happen any more (and the sanitizers see no use of the
  // freed service).
  ASSERT_EQ(h_.Startup(), 0);
  constexpr const char* kAcl =
      "<yx><acl><interval_time>86400</interval_time></acl><corp><sn>7</sn></corp></yx>";
  for (int i = 0; i < 20; ++i) h_.Channel()->DeliverText(8, kAcl);
  ASSERT_TRUE(h_.Records().WaitForKind("hostlib.ACLUpdateEventNotify"));
  ASSERT_EQ(h_.Shutdown(), 0);
  const uint64_t after = h_.Records().Size();
  // Give a stray thread every chance to show itself.
  EXPECT_FALSE(h_.Records().WaitFor([](const Record& r) { return !r.kind.starts_with("harness."); },
                                    std::chrono::milliseconds(300), after));
}

TEST_F(FrameLifecycleTest, ShutdownStopsTheWorkerBeforeItDeletesTheTasks) {
  // An answered task that nobody finishes: the worker calls its listener at every pass until
  // shutdown. After Dll_Shutdown returned the worker is gone and so is the task: no more calls.
  h_.Server().AnswerQuery("test:frame", yxharness::ResultStanza("<q xmlns=\"test:frame\"/>"));
  ASSERT_EQ(h_.Startup(), 0);
  IYXProp* service = h_.Service();
  ASSERT_NE(service, nullptr);
  IYXIQTask* task = nullptr;
  ASSERT_EQ(service->CreateIQTask(&task), 0);
  ASSERT_NE(task, nullptr);
  yxdoubles::RecordingListener listener;
  const StringMap none;
  task->SetListener(&listener);
  task->SetQuery("get", "test:frame", &none, &none);
  ASSERT_EQ(task->Send(), 0);
  const auto deadline = std::chrono::steady_clock::now() + yxharness::kDefaultWait;
  while (listener.Count(2) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(listener.Count(2), 0u);

  ASSERT_EQ(h_.Shutdown(), 0);
  const size_t atShutdown = listener.Count(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(listener.Count(2), atShutdown);
}

// A shutdown whose host calls throw still runs every step of its teardown: each other binding is
// taken back, every thread of the module is stopped and joined and the channel is destroyed, so
// nothing of the module runs once the library is unloaded.
TEST_F(FrameLifecycleTest, ShutdownWhoseHostCallsThrowStillTearsEverythingDown) {
  if (!yxtest::kExceptionsUnwindIntoTheModule) GTEST_SKIP() << yxtest::kOwnRuntimeSkip;
  for (const char* failing : {"UnregisterService", "GetInterface"}) {
    SCOPED_TRACE(failing);
    ASSERT_EQ(h_.Startup(), 0);
    ASSERT_EQ(h_.Startup(), 0);
    constexpr const char* kAcl = "<yx><acl><interval_time>86400</interval_time></acl></yx>";
    h_.Channel()->DeliverText(8, kAcl);
    ASSERT_EQ(yxplatform::LiveThreads(yxplatform::ThreadRole::kWorker), 1);
    const std::string call = failing;
    h_.Core().SetCallHook([call](std::string_view made) {
      if (made == call) throw std::runtime_error("host fault");
    });
    const uint64_t from = h_.Records().Size();
    EXPECT_EQ(h_.Shutdown(), 0);
    h_.Core().SetCallHook(nullptr);
    // Both bindings were worked on; the calls that did not throw did their part.
    const std::vector<std::string> calls = HostCalls(h_, from);
    if (call == "GetInterface") {
      EXPECT_TRUE(h_.Core().Services().empty());
    } else {
      EXPECT_TRUE(h_.Events().Subscriptions().empty());
    }
    EXPECT_EQ(calls.back(), "channel.Destroy channel=" + std::to_string(h_.Channels().CreatedCount()));
    // The module's threads are gone (the channel's went with the channel).
    EXPECT_EQ(h_.Channels().OpenCount(), 0u);
    EXPECT_EQ(yxplatform::LiveThreads(yxplatform::ThreadRole::kWorker), 0);
    EXPECT_EQ(yxplatform::LiveThreads(yxplatform::ThreadRole::kRefresh), 0);
    // Clean up what the host's fault left registered or subscribed.
    for (const yxharness::ServiceEntry& entry : h_.Core().Services()) {
      h_.Core().UnregisterService(entry.number);
    }
    for (const auto& subscription : h_.Events().Subscriptions()) {
      h_.Events().RemoveHandler(subscription.handler);
    }
  }
}

// After a shutdown the module keeps no pointer to anything of the host's: a startup without a core
// that follows it must not reach the core the module had before.
TEST_F(FrameLifecycleTest, StartupWithoutCoreAfterAShutdownReachesNoEarlierCore) {
  ASSERT_EQ(h_.Startup(), 0);
  ASSERT_EQ(h_.Shutdown(), 0);
  ASSERT_EQ(h_.Startup(/*nullCore=*/true), 0);
  const uint64_t from = h_.Records().Size();
  h_.Channel()->DeliverText(8, "<yx><acl><a>1</a></acl><corp><sn>7</sn></corp></yx>");
  ASSERT_TRUE(h_.Records().WaitForKind("hostlib.ACLUpdateEventNotify", yxharness::kDefaultWait, from));
  ASSERT_TRUE(h_.Channel()->WaitIdle());
  EXPECT_EQ(h_.Records().CountKind("core.FireEvent", from), 0u);
  EXPECT_EQ(h_.Records().CountKind("core.SendEvent", from), 0u);
  ASSERT_EQ(h_.Shutdown(), 0);
}

}  // namespace
