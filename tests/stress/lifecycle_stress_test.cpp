// Many starts and stops of the loaded module while everything that can reach it does: harness
// threads deliver ACL documents, knowledge-base and task answers, resource answers, settings and
// pushes; host threads call every IYXProp operation, run IQ tasks to their end and deliver host
// events; lookups wait for answers that never come when the module stops.
//
// Each cycle must end with Dll_Shutdown returning, every waiting lookup woken with -1, no call of
// the module on the host after it, the process back to the threads it had before the start (the
// worker and every refresh thread joined), and (under the sanitizers and memcheck) no task
// deleted twice or never, and no leak. Every cycle runs under a watchdog: a hang aborts with a
// message naming the cycle and the step, rather than waiting for the CI's clock.
//
// YXPROP_STRESS_CYCLES sets the number of cycles (default 60).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "harness/process_info.h"
#include "host/yx_property.h"
#include "yxprop/iiqtaskevent.h"

namespace {

using namespace std::chrono_literals;
using yxharness::Harness;
using yxharness::QueryChannel;
using yxharness::Record;
using yxharness::ResourceItem;

int Cycles() {
  const char* text = std::getenv("YXPROP_STRESS_CYCLES");
  const int cycles = text != nullptr ? std::atoi(text) : 0;
  return cycles > 0 ? cycles : 60;
}

// Threads of this process, as the kernel lists them.
size_t ThreadCount() { return yxharness::ProcessThreadCount(); }

// Waits until the process has no more than `expected` threads: a joined thread can stay listed
// for a moment while the kernel finishes its exit. The last count seen.
size_t WaitForThreadCount(size_t expected, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  size_t count = ThreadCount();
  while (count > expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    count = ThreadCount();
  }
  return count;
}

// Aborts the process with a message when a step takes longer than its deadline.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { Run(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // Starts the clock again for `step`.
  void Step(std::string step) {
    std::lock_guard<std::mutex> lock(mutex_);
    step_ = std::move(step);
    deadline_ = std::chrono::steady_clock::now() + limit_;
    changed_.notify_all();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && !stop_ &&
          std::chrono::steady_clock::now() >= deadline_) {
        std::fprintf(stderr, "watchdog: '%s' did not finish within %lld s; aborting\n",
                     step_.c_str(), static_cast<long long>(limit_.count()));
        std::abort();
      }
    }
  }

  const std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::string step_ = "start";
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + limit_;
  std::thread thread_;
};

// The listener of one task: on an answer it reads it and, when it wins the task, finishes it from
// inside the callback. Whoever wins `claimed` (this callback or the host thread) finishes the
// task, exactly once.
class RaceToFinishListener final : public IIQTaskEvent {
 public:
  int32_t OnIQTaskEvent(int32_t code, const char* text, int32_t) override {
    if (code != 2) return 0;
    if (text != nullptr) answered.store(true);
    if (finishInCallback && task != nullptr && !claimed.exchange(true)) {
      std::string result;
      task->GetResult(&result);
      task->Finish();
    }
    return 0;
  }

  IYXIQTask* task = nullptr;
  bool finishInCallback = false;
  std::atomic<bool> claimed{false};
  std::atomic<bool> answered{false};
};

constexpr char kAcl[] =
    "<yx><acl><interval_time>1</interval_time><chat>1</chat></acl>"
    "<corp><sn>%d</sn><name>corp</name></corp></yx>";
constexpr char kKbs[] =
    "<iq xmlns='jabber:client' type='result' id='{id}'><yx xmlns='yx:kbs'><kb1>a</kb1>"
    "<kb2>b</kb2></yx></iq>";

std::string AclDocument(int serial) {
  char text[256];
  std::snprintf(text, sizeof(text), kAcl, serial);
  return text;
}

std::string Answer(const std::string& id) {
  return "<iq xmlns='jabber:client' type='result' id='" + id + "'><q xmlns='yx:test'/></iq>";
}

class LifecycleStressTest : public ::testing::Test {
 protected:
  // One cycle: start, run everything at once for a while, stop while it still runs.
  void RunCycle(int cycle, Watchdog& watchdog);
};

void HarnessDeliveries(QueryChannel* channel, const std::atomic<bool>& stop, int seed) {
  int i = seed;
  while (!stop.load()) {
    ++i;
    switch (i % 8) {
      case 0: channel->DeliverText(8, AclDocument(i % 3)); break;
      case 1: channel->DeliverText(24, kKbs); break;
      case 2:
        channel->DeliverText(25,
                             "<iq xmlns='jabber:client' type='set' id='p'><ad xmlns='yx:ad'>"
                             "<item>x</item></ad></iq>");
        break;
      case 3:
        channel->DeliverText(25,
                             "<iq xmlns='jabber:client' type='set' id='p'><yx xmlns='yx:bind' "
                             "act='off' msg='bye'/></iq>");
        break;
      case 4: channel->DeliverText(22, "settings"); break;
      case 5:
        channel->DeliverResourceAnswer(
            "bob@example.com",
            {ResourceItem{"bob@example.com/yxweb1", "w", "", ""},
             ResourceItem{"bob@example.com/desk", "d", "a", "b"}});
        break;
      case 6: {
        // Answers for whatever ids the module has sent, finished tasks included.
        const std::vector<yxharness::ChannelCall> calls = channel->Calls();
        if (!calls.empty()) {
          const std::string& id = calls[static_cast<size_t>(i) % calls.size()].assignedId;
          if (!id.empty()) channel->DeliverText(24, Answer(id));
        }
        break;
      }
      default: channel->DeliverText(77, "unknown type"); break;
    }
    if (i % 16 == 0) std::this_thread::sleep_for(1ms);
  }
}

void HostOperations(Harness& h, IYXProp* service, const std::atomic<bool>& stop, int seed,
                    std::vector<std::unique_ptr<RaceToFinishListener>>* listeners) {
  const StringMap none;
  int i = seed;
  while (!stop.load()) {
    ++i;
    char16_t out[kResourceBufferUnits];
    char16_t value[32];
    CYXProperty* node = nullptr;
    std::string token;
    switch (i % 10) {
      case 0:
        service->GetContactResource(u"bob@example.com/pc", out);
        service->GetContactResource(u"bob@example.com", out);
        break;
      case 1: service->LookupResource(u"carol@example.com", out); break;
      case 2:
        service->GetAclValue(0, u"chat", value, 32);
        service->GetCorpValue(0, u"sn", value, 32);
        service->GetPropNode(u"addons/kbs", &node);
        service->GetPropList(u"acl", &node);
        break;
      case 3:
        service->SendCommand(u"a", u"b", u"c");
        service->SendKind23Query();
        service->Reserved(0);
        break;
      case 4:
        service->IssueAccessToken("bob", "mod", &token);
        service->CheckAccessToken("bob", "mod", &token);
        if (i % 20 == 4) service->RevokeAccessToken("bob", "mod");
        break;
      case 5:
        service->QueryKnowledgeBase();
        service->QueryAdvertisement();
        break;
      case 6: h.DeliverEvent(i % 20 == 6 ? 124 : 125); break;
      case 7: h.DeliverEvent(i % 20 == 7 ? 126 : 101, 6); break;
      default: {
        auto listener = std::make_unique<RaceToFinishListener>();
        IYXIQTask* task = nullptr;
        if (service->CreateIQTask(&task) != 0 || task == nullptr) break;
        listener->task = task;
        listener->finishInCallback = (i % 3) != 0;
        task->SetListener(listener.get());
        task->SetTo("");
        task->SetQuery("get", "yx:test", &none, &none);
        task->Send();
        for (int poll = 0; poll < 20 && !listener->answered.load() && !stop.load(); ++poll) {
          std::this_thread::sleep_for(1ms);
        }
        // Left unfinished now and then: shutdown deletes it.
        if (i % 7 != 0 && !listener->claimed.exchange(true)) {
          std::string result;
          if (task->HasResult()) task->GetResult(&result);
          task->Finish();
        }
        listeners->push_back(std::move(listener));
        break;
      }
    }
  }
}

void LifecycleStressTest::RunCycle(int cycle, Watchdog& watchdog) {
  const std::string name = "cycle " + std::to_string(cycle);
  watchdog.Step(name + ": load and start");
  Harness h;
  ASSERT_TRUE(h.Load(YXPROP_MODULE_PATH)) << h.LoadError();
  h.Server().AnswerQuery("yx:test", yxharness::ResultStanza("<q xmlns='yx:test'/>"));
  h.Server().AnswerQuery("yx:kbs", kKbs);
  h.Server().AnswerQuery("yx:ad", yxharness::ResultStanza("<ad xmlns='yx:ad'/>"));
  h.Server().SetResources(u"bob@example.com",
                          {ResourceItem{"bob@example.com/desk", "d", "a", "b"}});
  h.Server().AnswerResourceRequests(1);
  h.Data().AddContact(u"bob@example.com/desk");
  const size_t threadsBefore = ThreadCount();
  ASSERT_EQ(h.Startup(), 0);
  IYXProp* service = h.Service();
  QueryChannel* channel = h.Channel();
  ASSERT_NE(service, nullptr);
  ASSERT_NE(channel, nullptr);
  // The count sees the module's threads: its worker and the channel's thread run now.
  EXPECT_GT(ThreadCount(), threadsBefore);

  watchdog.Step(name + ": run");
  std::atomic<bool> stopHost{false};
  std::atomic<bool> stopHarness{false};
  std::vector<std::thread> threads;
  std::vector<std::vector<std::unique_ptr<RaceToFinishListener>>> listeners(3);
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back(HarnessDeliveries, channel, std::cref(stopHarness), cycle * 7 + t);
  }
  std::vector<std::thread> hosts;
  for (int t = 0; t < 3; ++t) {
    hosts.emplace_back(HostOperations, std::ref(h), service, std::cref(stopHost), cycle + t,
                       &listeners[static_cast<size_t>(t)]);
  }
  std::this_thread::sleep_for(150ms);

  // The host stops calling before it shuts the module down, but for lookups that wait for an
  // answer the server never sends.
  stopHost.store(true);
  for (std::thread& t : hosts) t.join();
  watchdog.Step(name + ": waiting lookups");
  h.Server().IgnoreResourceRequests();
  constexpr int kWaiters = 2;
  std::vector<int32_t> lookupResults(kWaiters, 99);
  std::vector<std::thread> waiters;
  const uint64_t beforeWaits = h.Records().Size();
  for (int w = 0; w < kWaiters; ++w) {
    waiters.emplace_back([service, &lookupResults, w] {
      char16_t out[kResourceBufferUnits];
      const std::u16string jid = u"silent" + std::u16string(1, u'0' + w) + u"@example.com";
      lookupResults[static_cast<size_t>(w)] = service->LookupResource(jid.c_str(), out);
    });
  }
  ASSERT_TRUE(h.Records().WaitForCount(yxharness::KindIs("net.Unanswered"), kWaiters, 20s,
                                       beforeWaits));

  watchdog.Step(name + ": shutdown");
  ASSERT_EQ(h.Shutdown(), 0);
  const uint64_t stopped = h.Records().Size();
  watchdog.Step(name + ": after shutdown");
  for (std::thread& t : waiters) t.join();
  for (int32_t result : lookupResults) EXPECT_EQ(result, -1);
  stopHarness.store(true);
  for (std::thread& t : threads) t.join();
  // Nothing of the module ran after Dll_Shutdown returned: no host call, no result taken.
  EXPECT_EQ(h.Records().Count(
                [](const Record& r) {
                  return !r.kind.starts_with("harness.") && r.kind != "channel.Deliver" &&
                         r.kind != "channel.Dropped";
                },
                stopped),
            0u)
      << h.Records().Dump();
  EXPECT_EQ(h.Channels().OpenCount(), 0u);
  EXPECT_TRUE(h.Core().Services().empty());
  EXPECT_EQ(h.Events().SubscriptionCount(), 0u);
  // The worker, every refresh thread and the channel's thread are gone with the module.
  EXPECT_EQ(WaitForThreadCount(threadsBefore, 5s), threadsBefore);
  watchdog.Step(name + ": unload");
}

TEST_F(LifecycleStressTest, StartAndStopUnderLoadLeavesNothingBehind) {
  Watchdog watchdog(60s);
  const int cycles = Cycles();
  for (int cycle = 0; cycle < cycles; ++cycle) {
    RunCycle(cycle, watchdog);
    if (HasFatalFailure() || HasFailure()) break;
  }
}

// Deliveries and host events that arrive while the module is still starting or already stopping:
// start, deliver at once, stop at once, over and over on one loaded module.
TEST_F(LifecycleStressTest, ResultsRacingStartupAndShutdownAreSafe) {
  Watchdog watchdog(60s);
  Harness h;
  ASSERT_TRUE(h.Load(YXPROP_MODULE_PATH)) << h.LoadError();
  const int cycles = Cycles() * 4;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    watchdog.Step("quick cycle " + std::to_string(cycle));
    const size_t threadsBefore = ThreadCount();
    ASSERT_EQ(h.Startup(), 0);
    QueryChannel* channel = h.Channel();
    ASSERT_NE(channel, nullptr);
    std::atomic<bool> stop{false};
    std::thread deliveries(HarnessDeliveries, channel, std::cref(stop), cycle);
    IYXIQTask* task = nullptr;
    ASSERT_EQ(h.Service()->CreateIQTask(&task), 0);
    channel->DeliverText(8, AclDocument(cycle));
    h.DeliverEvent(126);
    ASSERT_EQ(h.Shutdown(), 0);
    stop.store(true);
    deliveries.join();
    EXPECT_EQ(h.Channels().OpenCount(), 0u);
    EXPECT_EQ(WaitForThreadCount(threadsBefore, 5s), threadsBefore);
  }
}

}  // namespace
