// The service's query channel of the moment, and the signed-in user read through the host link:
// the QueryChannelSource that the task manager, the server requests and the router are handed.
//
// Owned by the service, which outlives everything it is handed to. Any thread: the channel is set
// at startup and cleared at shutdown after the worker has stopped; an atomic keeps the reads
// well-defined without a lock.
#pragma once

#include <atomic>
#include <string>

#include "base/host_link.h"
#include "host/query_info.h"
#include "host/rvn_function.h"
#include "tasks/query_channel_source.h"

namespace yxprop {

class QueryChannelSlot final : public QueryChannelSource {
 public:
  explicit QueryChannelSlot(const HostLink& host) : host_(host) {}
  QueryChannelSlot(const QueryChannelSlot&) = delete;
  QueryChannelSlot& operator=(const QueryChannelSlot&) = delete;

  IQueryInfo* QueryChannel() const override { return channel_.load(); }
  void SetQueryChannel(IQueryInfo* channel) { channel_.store(channel); }
  void SignedInUser(std::u16string* id) const override {
    id->clear();
    RVNFunction::QueryMyUID(host_.Core(), *id);
  }

 private:
  const HostLink& host_;
  std::atomic<IQueryInfo*> channel_{nullptr};
};

}  // namespace yxprop
