#include "bench/bench_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include "hostlib/host_hooks.h"
#include "platform/code_page.h"
#include "platform/poll.h"
#include "plugin/module_state.h"
#include "plugin/yx_prop.h"

extern "C" int32_t Dll_Startup(IAPP_interface::IAppCore* core);
extern "C" int32_t Dll_Shutdown();

namespace yxbench {

// ---- BenchChannel

BenchChannel::BenchChannel(IIQueryInfoEvent* sink, ChannelWaits waits)
    : RecordingChannel("b", Keep::kIdsOnly), sink_(sink), waits_(waits), thread_([this] { Run(); }) {}

// Jobs already queued still run before the join returns, so the sink must outlive the channel.
BenchChannel::~BenchChannel() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void BenchChannel::Post(std::function<void()> job) {
  bool sleeping = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    jobs_.push_back(std::move(job));
    queued_.store(true, std::memory_order_release);
    sleeping = sleeping_;
  }
  if (sleeping) wake_.notify_one();
}

// A busy network thread is back at its queue within microseconds of its last stanza: polling
// first, after a job the thread looks for the next one a short while before it sleeps, so that
// requests made back to back meet a thread that polls and, after a quiet spell, one that sleeps.
// Sleeping, it sleeps at once, as the network thread of a host that is idle between jobs does.
void BenchChannel::Run() {
  clock_.NoteCallingThread();
  for (;;) {
    if (waits_ == ChannelWaits::kPollingFirst) {
      yxplatform::PollUntil(std::chrono::steady_clock::now() + yxplatform::kPollBeforeSleep,
                            [this] { return queued_.load(std::memory_order_acquire); });
    }
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      sleeping_ = true;
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      sleeping_ = false;
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      queued_.store(!jobs_.empty(), std::memory_order_release);
    }
    job();
  }
}

// ---- BenchNetwork

class BenchNetwork::Request final : public INetRequest {
 public:
  explicit Request(BenchNetwork& network) : network_(network) {}

  int32_t SetTarget(const char16_t* jid) override {
    target_ = yxplatform::WideToAnsi(yxplatform::WideView(jid));
    return 0;
  }
  int32_t SetSequence(const char16_t*) override { return 0; }
  int32_t Prepare() override { return 0; }
  int32_t Send() override {
    BenchChannel* channel = network_.channel_.load();
    if (channel != nullptr) {
      // The answer is built here, so that the channel's thread only delivers it.
      auto item = std::make_shared<ResourceAnswerItem>();
      std::memset(item.get(), 0, sizeof(ResourceAnswerItem));
      const std::string jid = target_ + "/desk";
      // The copy stops one byte short of the zeroed field, so even a truncated jid stays
      // terminated.
      std::memcpy(item->jid, jid.c_str(), std::min(jid.size(), sizeof item->jid - 1));
      std::memcpy(item->label, "Desk", 4);
      IIQueryInfoEvent* sink = channel->Sink();
      // The job shares ownership of the item and copies the target, because both must outlive this
      // call and the request may be reused by then.
      channel->Post([sink, item, contact = target_] {
        ResourceAnswer answer{1, item.get()};
        sink->OnQueryInfo(0, contact.c_str(), kResultResourceList, &answer);
      });
    }
    // Must come last: once back in the pool, the request can be handed to another thread that
    // overwrites target_.
    network_.Recycle(this);
    return 0;
  }

 private:
  BenchNetwork& network_;
  std::string target_;
};

BenchNetwork::~BenchNetwork() = default;

int32_t BenchNetwork::CreateRequest(int32_t, INetRequest** out) {
  if (out == nullptr) return -1;
  std::lock_guard<std::mutex> guard(mutex_);
  // The pool grows only when no request is free, so its size is the largest number out at once.
  // all_ owns the requests and free_ only points to them.
  if (free_.empty()) {
    all_.push_back(std::make_unique<Request>(*this));
    free_.push_back(all_.back().get());
  }
  *out = free_.back();
  free_.pop_back();
  return 0;
}

void BenchNetwork::Recycle(Request* request) {
  std::lock_guard<std::mutex> guard(mutex_);
  free_.push_back(request);
}

// ---- BenchHost

BenchHost::BenchHost(ChannelWaits waits) {
  yxhost::HostProfile profile;
  profile.myUid = u"alice@example.com";
  profile.corpId = u"corp1";
  profile.appVersion = u"1.0.0";
  yxhost::SetHostProfile(profile);
  yxhost::SetLogSink([](std::string_view, std::u16string_view) {});
  yxhost::SetHostCallObserver([](std::string_view) {});
  yxhost::SetQueryChannelFactory(
      [this, waits](IIQueryInfoEvent* sink) -> IQueryInfo* {
        channel_ = std::make_unique<BenchChannel>(sink, waits);
        network_.SetChannel(channel_.get());
        return channel_.get();
      },
      [this](IQueryInfo*) {
        network_.SetChannel(nullptr);
        channel_.reset();
      });
  Dll_Startup(this);
  service_ = ::Service();
  if (service_ == nullptr || channel_ == nullptr) {
    std::fprintf(stderr, "bench host: the module did not start\n");
    std::abort();
  }
}

BenchHost::~BenchHost() {
  // Shutdown comes before the hooks are removed, while the release callback can still detach and
  // destroy the channel.
  Dll_Shutdown();
  yxhost::SetQueryChannelFactory(nullptr, nullptr);
  yxhost::SetHostCallObserver(nullptr);
  yxhost::SetLogSink(nullptr);
}

int32_t BenchHost::RegisterService(const char16_t*, void*) { return 1; }
int32_t BenchHost::UnregisterService(int32_t) { return 0; }

int32_t BenchHost::GetInterface(const char16_t* name, void** out) {
  if (name == nullptr || out == nullptr) return -1;
  if (std::u16string_view(name) == u"net_network") {
    *out = static_cast<INetNetwork*>(&network_);
    return 0;
  }
  // No event manager and no contact tree: host events are only counted, and the write-back of
  // answered resources is skipped as the module does when the host has no "data_core".
  return -1;
}

int32_t BenchHost::SendEvent(int32_t, intptr_t, intptr_t, int32_t) {
  events_.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int32_t BenchHost::FireEvent(int32_t eventId, int32_t, int32_t, int32_t) {
  events_.fetch_add(1, std::memory_order_relaxed);
  // The sleep holds up the calling thread, after the event has been counted.
  if (eventId == slowEvent_.load() && slowDelayMs_.load() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(slowDelayMs_.load()));
  }
  return 0;
}

}  // namespace yxbench
