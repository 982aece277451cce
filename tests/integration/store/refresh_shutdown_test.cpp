// Shutdown while ACL refresh threads run: Dll_Shutdown returns only after every refresh that
// started has ended (its lines written, its events fired, the host notified), none starts after
// it, and nothing is left behind (ASan) across several startups.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "host/query_info_event.h"
#include "host/yx_property.h"
#include "module_test.h"

namespace {

using yxharness::Harness;

// Large enough that a refresh takes a while to parse.
std::string LargeAclDocument(int serial) {
  std::string doc = "<yx><acl><interval_time>86400</interval_time>";
  for (int i = 0; i < 3000; ++i) doc += "<v" + std::to_string(i) + ">x</v" + std::to_string(i) + ">";
  return doc + "</acl><corp><sn>" + std::to_string(serial) + "</sn></corp></yx>";
}

class RefreshShutdownTest : public yxtest::LoadedModuleTest {
 protected:
  size_t CountLog(const std::string& line, uint64_t from) {
    return h_.Records().Count(yxharness::KindWith("log", {{"line", line}}), from);
  }
  // Every refresh that began has ended, completely.
  void ExpectEveryRefreshEnded(uint64_t from) {
    const size_t begun = CountLog("ACL Update...", from);
    EXPECT_EQ(CountLog("ACL Update done", from), begun);
    EXPECT_EQ(h_.Records().CountKind("hostlib.ACLUpdateEventNotify", from), begun);
    EXPECT_EQ(h_.Records().Count(yxharness::KindWith("core.FireEvent", {{"event", "125"}}), from),
              begun);
  }
};

TEST_F(RefreshShutdownTest, ShutdownWaitsForRefreshesUnderWay) {
  for (int cycle = 0; cycle < 4; ++cycle) {
    SCOPED_TRACE(cycle);
    h_.Startup();
    ASSERT_NE(h_.Channel(), nullptr);
    const uint64_t from = h_.Records().Size();
    for (int i = 0; i < 12; ++i) h_.Channel()->DeliverText(kResultAclDocument, LargeAclDocument(i));
    ASSERT_TRUE(h_.Records().WaitFor(yxharness::KindWith("log", {{"line", "ACL Update..."}}),
                                     yxharness::kDefaultWait, from));
    h_.Shutdown();
    const uint64_t stopped = h_.Records().Size();
    ExpectEveryRefreshEnded(from);
    EXPECT_GE(CountLog("ACL Update...", from), 1u);
    EXPECT_LE(CountLog("ACL Update...", from), CountLog("yx:acl", from));
    // Nothing of a refresh follows the shutdown.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(CountLog("ACL Update...", stopped), 0u);
    EXPECT_EQ(h_.Records().CountKind("hostlib.ACLUpdateEventNotify", stopped), 0u);
  }
}

// Refreshes started from the caller's thread (host event 124) and from documents at once, with
// queries on other threads, then shutdown: the same holds.
TEST_F(RefreshShutdownTest, ShutdownWithQueriesAndRefreshesOnManyThreads) {
  h_.Startup();
  IYXProp* service = h_.Service();
  ASSERT_NE(service, nullptr);
  ASSERT_NE(h_.Channel(), nullptr);
  const uint64_t from = h_.Records().Size();
  for (int i = 0; i < 6; ++i) h_.Channel()->DeliverText(kResultAclDocument, LargeAclDocument(i));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      char16_t buffer[64];
      CYXProperty* node = nullptr;
      while (!stop.load()) {
        service->GetCorpValue(0, u"sn", buffer, 64);
        service->GetAclValue(0, u"v2999", buffer, 64);
        service->GetPropNode(u"acl", &node);
        // Lets the refreshes run where threads take turns on one core (valgrind schedules so).
        std::this_thread::yield();
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 3; ++i) h_.DeliverEvent(124);
  });
  // A bound, not a timing check: under valgrind the spinning readers slow the refreshes a lot.
  EXPECT_TRUE(h_.Records().WaitForCount(yxharness::KindWith("log", {{"line", "ACL Update done"}}),
                                        3, std::chrono::seconds(120), from));
  stop.store(true);
  for (std::thread& thread : threads) thread.join();
  h_.Shutdown();
  ExpectEveryRefreshEnded(from);
}

}  // namespace
