// The host's network interface ("net_network") as the harness plays it. CreateRequest hands out
// request objects that record SetTarget, SetSequence, Prepare and Send in the order called; Send
// of a kind-20 request asks the ServerRules how to answer and queues the ResourceList for the
// request's target on the current query channel.
//
// Owned by the Harness, which also owns every request it handed out (kept until the harness
// ends). Any thread; one mutex guards the requests' state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/channel_set.h"
#include "harness/mutex.h"
#include "harness/server_rules.h"
#include "harness/timeline.h"
#include "host/net_network.h"

namespace yxharness {

// What one request saw. `calls` holds "SetTarget", "SetSequence", "Prepare", "Send" in order.
struct RequestLog {
  int number = 0;  // 1 for the first request handed out
  int32_t kind = 0;
  std::optional<std::u16string> target;    // the last SetTarget (nullopt: never, or null)
  std::optional<std::u16string> sequence;  // the last SetSequence
  std::vector<std::string> calls;
  std::optional<DeliveryId> answer;  // the ResourceList queued by Send, if any
  QueryChannel* answerChannel = nullptr;
};

class NetNetwork final : public INetNetwork {
 public:
  NetNetwork(Timeline& timeline, ServerRules& server, ChannelSet& channels);
  ~NetNetwork();
  NetNetwork(const NetNetwork&) = delete;
  NetNetwork& operator=(const NetNetwork&) = delete;

  // Writes a new request through `out` and returns 0; while made to yield null, writes null and
  // returns -1. A null `out` returns -1.
  int32_t CreateRequest(int32_t kind, INetRequest** out) override;

  void SetYieldNull(bool yieldNull);

  std::vector<RequestLog> Requests() const;

 private:
  class Request;
  friend class Request;
  void Step(int number, const char* call, const char16_t* text);

  Timeline& timeline_;
  ServerRules& server_;
  ChannelSet& channels_;
  mutable Mutex mutex_;
  bool yieldNull_ YX_GUARDED_BY(mutex_) = false;
  std::vector<std::unique_ptr<Request>> requests_ YX_GUARDED_BY(mutex_);
  std::vector<RequestLog> logs_ YX_GUARDED_BY(mutex_);
};

}  // namespace yxharness
