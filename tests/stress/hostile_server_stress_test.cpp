// The loaded module under a hostile or overloaded server (label stress): nodes handed out stay
// readable while ACL documents keep arriving, and a burst of documents to a host whose event
// delivery is slow keeps one refresh thread and loads the newest document.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/harness.h"
#include "harness/process_info.h"
#include "host/event_handler.h"
#include "host/query_info_event.h"
#include "host/yx_property.h"
#include "module_test.h"
#include "platform/thread_census.h"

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

// A knowledge-base answer of `count` entries e0.. whose values are all `value`, long enough to
// live outside their strings (a freed list frees their texts).
std::string ListAnswer(size_t value, size_t count) {
  const std::string text = std::to_string(value) + std::string(40, '.');
  std::string list = "<iq xmlns='jabber:client' type='result' id='kb'><yx xmlns='yx:kbs'>";
  for (size_t i = 0; i < count; ++i) {
    const std::string name = "e" + std::to_string(i);
    list += "<" + name + ">" + text + "</" + name + ">";
  }
  return list + "</yx></iq>";
}

// What a holder of the node reads: its values, and those of the nodes right below it.
std::vector<std::pair<std::u16string, std::u16string>> Snapshot(const CYXProperty& node) {
  std::vector<std::pair<std::u16string, std::u16string>> seen;
  for (size_t i = 0; i < node.StrValueCount(); ++i) seen.push_back(node.StrValueAt(i));
  for (size_t c = 0; c < node.SubPropertyCount(); ++c) {
    const CYXProperty* child = node.SubPropertyAt(c);
    for (size_t i = 0; child != nullptr && i < child->StrValueCount(); ++i) {
      seen.push_back(child->StrValueAt(i));
    }
  }
  return seen;
}

// The server mixes knowledge-base answers into a stream of ACL documents, every other one with
// an "interval_time" of 0 (so each "acl" read reloads) and some with a list of their own under
// "addons", while other modules hold "addons/kbs", "addons" and "acl" and read them right after
// each call, with "acl" values read between their passes. Every place for a retired tree is
// fought over by refreshes, expiry reloads and answers: whatever wins, what each holder was
// handed reads as it did, at most two refresh threads run at once, the newest answer sent once
// the readers stop is stored and announced, and shutdown waits for no place.
TEST_F(HostileServerStressTest, HeldListsReadTheSameWhileAnswersDocumentsAndReloadsRace) {
  std::atomic<bool> stop{false};
  std::atomic<size_t> holds{0};
  std::atomic<size_t> changed{0};
  std::atomic<int> peakThreads{0};
  IYXProp* service = h_.Service();
  std::vector<std::thread> readers;
  for (const char16_t* path : {u"addons/kbs", u"addons", u"acl"}) {
    readers.emplace_back([&, path] {
      while (!stop.load()) {
        CYXProperty* node = nullptr;
        if (service->GetPropNode(path, &node) != 0 || node == nullptr) continue;
        const auto handed = Snapshot(*node);
        const auto until = std::chrono::steady_clock::now() + 300ms;
        for (int pass = 0; pass < 20 && std::chrono::steady_clock::now() < until; ++pass) {
          if (Snapshot(*node) != handed) changed.fetch_add(1);
          char16_t value[64];
          service->GetAclValue(0, u"v0", value, 64);
        }
        holds.fetch_add(1);
        const int now = yxplatform::LiveThreads(yxplatform::ThreadRole::kRefresh);
        int seen = peakThreads.load();
        while (now > seen && !peakThreads.compare_exchange_weak(seen, now)) {
        }
      }
    });
  }
  std::vector<yxharness::DeliveryId> answers;
  const auto start = std::chrono::steady_clock::now();
  const auto giveUp = start + 120s;
  for (size_t round = 0; std::chrono::steady_clock::now() < giveUp; ++round) {
    if (round % 3 == 0) {
      std::string doc = AclDocument(round, 50, round % 2 == 1);
      if (round % 9 == 0) {
        doc.insert(doc.size() - 5, "<addons><kbs><d>" + std::to_string(round) + "</d></kbs></addons>");
      }
      h_.Channel()->DeliverText(kResultAclDocument, doc);
    }
    answers.push_back(h_.Channel()->DeliverText(kResultIqResult, ListAnswer(round, 10 + round % 30)));
    if (round % 8 == 7) h_.Channel()->WaitIdle();
    if (std::chrono::steady_clock::now() > start + 1s && holds.load() >= 9) break;
  }
  for (const yxharness::DeliveryId id : answers) EXPECT_EQ(h_.Channel()->Wait(id), 1);
  stop.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_GT(holds.load(), 0u);
  EXPECT_EQ(changed.load(), 0u);
  EXPECT_LE(peakThreads.load(), 2);

  // The newest answer is stored once a place frees (at the latest), and announced.
  const uint64_t from = h_.Records().Size();
  ASSERT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult, ListAnswer(999999, 3)), 1);
  const auto deadline = std::chrono::steady_clock::now() + 3 * yxharness::kDefaultWait;
  std::string first;
  while (std::chrono::steady_clock::now() < deadline) {
    CYXProperty* kbs = nullptr;
    std::u16string value;
    if (service->GetPropNode(u"addons/kbs", &kbs) == 0 && kbs->FindSubStrValue(u"e0", value)) {
      first = std::string(value.begin(), value.end());
      if (first.rfind("999999", 0) == 0) break;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(first.substr(0, 6), "999999");
  EXPECT_GE(h_.Records().Count(yxharness::KindWith("core.FireEvent", {{"event", "127"}}), from),
            1u);
  const auto shutdownStart = std::chrono::steady_clock::now();
  h_.Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - shutdownStart, 3s);
  EXPECT_EQ(yxplatform::LiveThreads(yxplatform::ThreadRole::kRefresh), 0);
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
