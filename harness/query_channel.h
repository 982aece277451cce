// The harness's query channel: what CreateQueryInfo hands the module. It records every send with
// all its arguments, hands out ids, and delivers results to the module's OnQueryInfo on a thread
// of its own, one at a time in order of due time (then of queuing). Its far end is either the
// ServerRules (the scripted server: answers are queued as the rules say) or a ChannelLink to a
// real server, which then runs the channel's thread and hands it what the server sends.
//
// Owned by the ChannelSet (kept until the harness ends, so a stale pointer never dangles). The
// module and tests call it from any thread. Close (what DestroyQueryInfo does) waits for the
// delivery in flight, drops the queue and joins the worker: no OnQueryInfo after it returns.
// Deliveries queued on a closed channel are dropped at once. No lock of the channel is held
// across OnQueryInfo.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness/channel_call.h"
#include "harness/channel_link.h"
#include "harness/mutex.h"
#include "harness/pointer_labels.h"
#include "harness/server_rules.h"
#include "harness/timeline.h"
#include "host/query_info.h"
#include "host/resource_answer.h"

namespace yxharness {

using DeliveryId = uint64_t;

// How the channel tells its host what the host's side of the connection does: a host event
// (id, first parameter) to every subscribed handler, delivered on the calling thread.
using HostEventSink = std::function<void(int32_t eventId, int32_t param1)>;

class QueryChannel final : public IQueryInfo {
 public:
  // `number` names the channel in records (1 for the first the harness made).
  // Without a link the ServerRules answer; with one, the link's server does, and tells the host
  // through `hostEvents` (none when empty) when the user is signed out and in again.
  QueryChannel(int number, IIQueryInfoEvent* sink, ServerRules& server, Timeline& timeline,
               PointerLabels& labels, std::unique_ptr<ChannelLink> link = nullptr,
               HostEventSink hostEvents = nullptr);
  ~QueryChannel();
  QueryChannel(const QueryChannel&) = delete;
  QueryChannel& operator=(const QueryChannel&) = delete;

  // IQueryInfo.
  int32_t SendElementQuery(const char* to, const char* type, const char* element, const char* xmlns,
                           const StringMap* attributes, char* idOut) override;
  int32_t SendQuery(const char* to, const char* type, const char* xmlns,
                    const StringMap* attributes, const StringMap* extra, char* idOut) override;
  int32_t SendKindQuery(int32_t kind, const char* type, const char* text1, const char* text2,
                        const char* text3, const char* text4, char* idOut) override;
  int32_t SendKindCommand(int32_t kind, const char* text, const char* text1, const char* text2,
                          const char* text3, void* extra) override;
  int32_t SendQueryWithId(const char* id, const char* to, const char* type, const char* xmlns,
                          const StringMap* attributes, const StringMap* extra) override;

  // Deliveries to OnQueryInfo(0, text, type, payload) on the channel's thread. Each returns at
  // once; Wait tells when it returned. `text` nullopt passes a null text.
  //   DeliverText: payload is `payloadText` copied with a terminating zero into a buffer that
  //     lives during the call (types 8, 22, 24, 25).
  //   DeliverBytes: payload is exactly these bytes (no terminator added); empty: a null payload.
  //   DeliverResourceAnswer: a type-3 ResourceAnswer built from `items`, its count `count` (by
  //     default the number of items; an empty list has `first` null).
  //   DeliverPointer: payload is `payload` as given; the caller keeps it alive until Wait says so.
  DeliveryId DeliverText(int32_t type, std::string_view payloadText,
                         std::optional<std::string> text = std::nullopt, uint32_t delayMs = 0);
  DeliveryId DeliverBytes(int32_t type, std::vector<char> bytes,
                          std::optional<std::string> text = std::nullopt, uint32_t delayMs = 0);
  DeliveryId DeliverResourceAnswer(std::string jidText, const std::vector<ResourceItem>& items,
                                   std::optional<int32_t> count = std::nullopt,
                                   uint32_t delayMs = 0);
  DeliveryId DeliverPointer(int32_t type, std::optional<std::string> text, void* payload,
                            uint32_t delayMs = 0);

  // OnQueryInfo's result once the delivery returned; nullopt when it was dropped or `timeout`
  // passed first.
  std::optional<int32_t> Wait(DeliveryId id, std::chrono::milliseconds timeout = kDefaultWait);
  // True once the delivery returned or was dropped.
  bool Done(DeliveryId id) const;
  // DeliverText and Wait.
  std::optional<int32_t> DeliverTextAndWait(int32_t type, std::string_view payloadText,
                                            std::optional<std::string> text = std::nullopt,
                                            std::chrono::milliseconds timeout = kDefaultWait);
  // Waits until nothing is queued or in flight; false on timeout.
  bool WaitIdle(std::chrono::milliseconds timeout = kDefaultWait);

  // What DestroyQueryInfo does. Safe to call more than once; from the channel's own thread it
  // only stops the queue (the thread is joined later, by the destructor).
  void Close();
  bool IsOpen() const;

  // For the link, on the channel's thread: delivers now, recorded like a queued delivery; the
  // result of OnQueryInfo, or nullopt when the channel is closed (the delivery is dropped).
  std::optional<int32_t> DeliverTextNow(int32_t type, std::string_view payloadText,
                                        std::optional<std::string> text = std::nullopt);
  std::optional<int32_t> DeliverResourceAnswerNow(std::string jidText,
                                                  const std::vector<ResourceItem>& items);
  // For the link, on the channel's thread: delivers every queued delivery that is due; when the
  // next one is due, or nullopt when none is queued.
  std::optional<std::chrono::steady_clock::time_point> DeliverDue();

  // The link to a real server; null for the scripted one.
  ChannelLink* Link() const { return link_.get(); }
  // The host finished starting its modules (the link goes online); nothing without a link.
  void HostReady();
  // True once HostReady was called.
  bool HostIsReady() const { return hostReady_.load(); }
  // For the link, on the channel's thread: a host event, with no lock of the channel held.
  void TellHost(int32_t eventId, int32_t param1);
  // What net_network's Send does for a resource lookup on a linked channel; false when the
  // question cannot be sent.
  bool RequestResources(std::u16string_view target);

  int Number() const { return number_; }
  IIQueryInfoEvent* Sink() const { return sink_; }
  std::vector<ChannelCall> Calls() const;
  // True on the channel's worker thread.
  bool OnChannelThread() const;

 private:
  struct Delivery;
  struct Outcome {
    bool done = false;
    std::optional<int32_t> result;
  };

  static std::unique_ptr<Delivery> TextDelivery(int32_t type, std::string_view payloadText,
                                                std::optional<std::string> text);
  static std::unique_ptr<Delivery> ResourceDelivery(std::string jidText,
                                                    const std::vector<ResourceItem>& items,
                                                    std::optional<int32_t> count);
  DeliveryId Enqueue(std::unique_ptr<Delivery> delivery, uint32_t delayMs);
  std::vector<Field> DeliverFields(const Delivery& delivery) const;
  std::optional<int32_t> DeliverNow(std::unique_ptr<Delivery> delivery);
  int32_t Perform(Delivery& delivery);
  // The next due delivery, waiting for it; null once the channel is closed.
  std::unique_ptr<Delivery> TakeNext();
  void Run();
  void Finish(DeliveryId id, std::optional<int32_t> result);
  int32_t RecordCall(ChannelCall call);
  void AnswerIfRuled(const ChannelCall& call);
  std::string HandOutId(char* idOut, int32_t result);
  // Whether the send goes out (0) and with which id; fills call.result and call.assignedId.
  void Accept(ChannelCall& call, char* idOut, bool handsOutId);

  const int number_;
  IIQueryInfoEvent* const sink_;
  ServerRules& server_;
  Timeline& timeline_;
  PointerLabels& labels_;
  const std::unique_ptr<ChannelLink> link_;
  const HostEventSink hostEvents_;
  std::atomic<bool> hostReady_{false};

  mutable Mutex mutex_;
  yxplatform::ConditionVariable changed_{&mutex_};
  bool open_ YX_GUARDED_BY(mutex_) = true;
  bool inFlight_ YX_GUARDED_BY(mutex_) = false;
  DeliveryId nextDelivery_ YX_GUARDED_BY(mutex_) = 1;
  std::deque<std::unique_ptr<Delivery>> queue_ YX_GUARDED_BY(mutex_);
  std::map<DeliveryId, Outcome> outcomes_ YX_GUARDED_BY(mutex_);
  std::vector<ChannelCall> calls_ YX_GUARDED_BY(mutex_);
  std::atomic<std::thread::id> workerId_{};
  // Serialises joining the worker (Close may come from several threads, and the destructor).
  Mutex joinMutex_;
  std::thread worker_ YX_GUARDED_BY(joinMutex_);
};

}  // namespace yxharness
