// The loaded module under a hostile or overloaded server (label stress): nodes handed out stay
// readable while ACL documents keep arriving, and a burst of documents to a host whose event
// delivery is slow keeps one refresh thread and loads the newest document.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "harness/process_info.h"
#include "host/event_handler.h"
#include "host/query_info_event.h"
#include "host/yx_property.h"
#include "module_test.h"

namespace {

using namespace std::chrono_literals;
using yxharness::Harness;

// A document whose "acl" values all hold `serial`, and whose "corp" serial is `serial`; with an
// "interval_time" of 0 (every "acl" read reloads it) when `expiring`.
std::string AclDocument(size_t serial, size_t values, bool expiring = false) {
  const std::string text = std::to_string(serial);
  std::string doc = expiring ? "<yx><acl><interval_time>0</interval_time>" : "<yx><acl>";
  for (size_t i = 0; i < values; ++i) {
    doc += "<v" + std::to_string(i) + ">" + text + "</v" + std::to_string(i) + ">";
  }
  return doc + "</acl><corp><sn>" + text + "</sn></corp></yx>";
}

class HostileServerStressTest : public yxtest::ModuleTest {
 protected:
  std::string Serial() {
    char16_t buffer[32] = {};
    const int32_t length = h_.Service()->GetCorpValue(0, u"sn", buffer, 32);
    return length < 0 ? "<none>" : std::string(buffer, buffer + length);
  }
};

// Reads every value of the node, as a module that was handed it would.
size_t ReadAll(const CYXProperty& node) {
  size_t units = 0;
  for (size_t i = 0; i < node.StrValueCount(); ++i) {
    const auto& [name, value] = node.StrValueAt(i);
    units += name.size() + value.size();
  }
  return units;
}

TEST_F(HostileServerStressTest, NodesHandedOutStayReadableWhileDocumentsArrive) {
  std::atomic<bool> stop{false};
  std::atomic<size_t> reads{0};
  IYXProp* service = h_.Service();
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        CYXProperty* node = nullptr;
        if (service->GetPropNode(u"acl", &node) == 0 && node != nullptr) {
          // Read right after the call, while the next refresh (or, with a lifetime of 0, the
          // next "acl" read, which reloads) may already replace the tree.
          for (int pass = 0; pass < 20; ++pass) {
            ReadAll(*node);
            char16_t value[32];
            service->GetAclValue(0, u"v0", value, 32);
          }
          reads.fetch_add(1);
        }
      }
    });
  }
  // Documents arrive for a second, and on until the readers have read a few trees: a slow
  // machine (valgrind runs one thread at a time) may not have loaded the first one by then.
  const auto start = std::chrono::steady_clock::now();
  const auto giveUp = start + 120s;
  for (size_t serial = 0; std::chrono::steady_clock::now() < giveUp; ++serial) {
    h_.Channel()->DeliverText(kResultAclDocument, AclDocument(serial, 300, serial % 2 == 1));
    if (serial % 8 == 7) h_.Channel()->WaitIdle();
    if (std::chrono::steady_clock::now() > start + 1s && reads.load() >= 4) break;
  }
  stop.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_GT(reads.load(), 0u);
  // Shutdown cuts short a refresh that waits for a retired tree to age.
  const auto shutdownStart = std::chrono::steady_clock::now();
  h_.Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - shutdownStart, 3s);
}

// Holds every event 125 for a while, as a host whose event delivery is slow does.
class SlowHost final : public IAPP_interface::IEventHandler {
 public:
  int32_t OnEvent(int32_t eventId, int32_t, int32_t) override {
    if (eventId == 125) std::this_thread::sleep_for(20ms);
    return 0;
  }
};

TEST_F(HostileServerStressTest, ABurstToASlowHostKeepsOneRefreshThreadAndLoadsTheNewest) {
  constexpr size_t kBurst = 500;
  SlowHost slow;
  h_.Events().AddHandler(3, &slow);
  const size_t threadsBefore = yxharness::ProcessThreadCount();
  std::atomic<bool> stop{false};
  std::atomic<size_t> peak{threadsBefore};
  std::thread census([&] {
    while (!stop.load()) {
      const size_t now = yxharness::ProcessThreadCount();
      size_t seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  for (size_t serial = 1; serial <= kBurst; ++serial) {
    h_.Channel()->DeliverText(kResultAclDocument, AclDocument(serial, 5));
  }
  ASSERT_TRUE(h_.Channel()->WaitIdle());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (Serial() != std::to_string(kBurst) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  stop.store(true);
  census.join();
  EXPECT_EQ(Serial(), std::to_string(kBurst));
  // The census thread and one refresh thread at most.
  EXPECT_LE(peak.load(), threadsBefore + 2);
  h_.Shutdown();
  h_.Events().RemoveHandler(&slow);
}

}  // namespace
