// A lean host for the benchmarks: the host core, a query channel with a thread of its own, and
// "net_network" whose resource requests the channel answers at once. Unlike the test harness it
// records nothing, so that what a benchmark measures is the module and what it waits for.
//
// One BenchHost at a time per process: it installs the host library's hooks (a silent log sink,
// the channel factory, a profile) and starts the module (Dll_Startup of the linked module
// objects); its destructor shuts the module down and takes the hooks out. Made and destroyed on
// one thread; the module and the channel's thread call it from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/doubles/recording_channel.h"
#include "host/app_core.h"
#include "host/net_network.h"
#include "host/query_info.h"
#include "host/resource_answer.h"
#include "bench/samples.h"

class CYXProp;

namespace yxbench {

// How the channel's thread waits for its next job: polling a short while after a job before it
// sleeps, as a busy network thread is back at its queue at once, or sleeping at once, as an idle
// one does.
enum class ChannelWaits { kPollingFirst, kSleeping };

// The query channel: the shared recording double keeping ids only (SendQuery hands out "b1",
// "b2", ...; LastId), with a thread of its own: Post runs a job there, one at a time in order (as
// the host delivers results).
class BenchChannel final : public yxdoubles::RecordingChannel {
 public:
  BenchChannel(IIQueryInfoEvent* sink, ChannelWaits waits);
  ~BenchChannel();

  IIQueryInfoEvent* Sink() const { return sink_; }
  // Runs `job` on the channel's thread.
  void Post(std::function<void()> job);
  // The channel thread's processor-time clock.
  const ThreadCpuClock& ThreadClock() const { return clock_; }

 private:
  void Run();

  IIQueryInfoEvent* const sink_;
  const ChannelWaits waits_;
  ThreadCpuClock clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<bool> queued_{false};  // jobs_ is not empty
  bool sleeping_ = false;            // Run waits on wake_
  bool stop_ = false;
  std::thread thread_;
};

// "net_network": a kind-20 request's Send makes the channel deliver, on its thread, a
// ResourceList for the request's target holding one resource, "<target>/desk".
class BenchNetwork final : public INetNetwork {
 public:
  BenchNetwork() = default;
  ~BenchNetwork();
  BenchNetwork(const BenchNetwork&) = delete;
  BenchNetwork& operator=(const BenchNetwork&) = delete;

  int32_t CreateRequest(int32_t kind, INetRequest** out) override;
  void SetChannel(BenchChannel* channel) { channel_.store(channel); }

 private:
  class Request;
  void Recycle(Request* request);

  std::atomic<BenchChannel*> channel_{nullptr};
  std::mutex mutex_;
  std::vector<std::unique_ptr<Request>> all_;
  std::vector<Request*> free_;
};

class BenchHost final : public IAPP_interface::IAppCore {
 public:
  explicit BenchHost(ChannelWaits waits = ChannelWaits::kPollingFirst);
  ~BenchHost();
  BenchHost(const BenchHost&) = delete;
  BenchHost& operator=(const BenchHost&) = delete;

  // The running service; never null while the host lives.
  CYXProp& Service() const { return *service_; }
  BenchChannel& Channel() const { return *channel_; }

  int32_t RegisterService(const char16_t* name, void* object) override;
  int32_t UnregisterService(int32_t registration) override;
  int32_t GetInterface(const char16_t* name, void** out) override;
  int32_t SendEvent(int32_t eventId, intptr_t param1, intptr_t param2, int32_t flag) override;
  int32_t FireEvent(int32_t eventId, int32_t param1, int32_t param2, int32_t param3) override;

  uint64_t EventsSeen() const { return events_.load(); }
  // Makes every FireEvent of `eventId` take `delayMs` before it returns, as a host whose event
  // delivery is slow does (0: at once). Set before the events come.
  void SlowDownEvent(int32_t eventId, uint32_t delayMs) {
    slowEvent_.store(eventId);
    slowDelayMs_.store(delayMs);
  }

 private:
  BenchNetwork network_;
  std::unique_ptr<BenchChannel> channel_;
  CYXProp* service_ = nullptr;
  std::atomic<uint64_t> events_{0};
  std::atomic<int32_t> slowEvent_{0};
  std::atomic<uint32_t> slowDelayMs_{0};
};

// The signed-in user of the bench host's profile.
inline constexpr const char* kBenchUser = "alice@example.com";

}  // namespace yxbench
