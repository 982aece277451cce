// The plain requests to the server: the knowledge-base list, the advertisement, the command of
// kind 11 and the predefined request of kind 23. Each sends through the query channel of the
// moment and returns at once; the answers come back through the query-result router and are
// matched by content, so no IQ id is kept.
//
// Owned by the service, handed the channel source and the host link, which outlive it. Any
// thread; no state of its own.
#pragma once

#include <cstdint>

#include "base/host_link.h"
#include "tasks/query_channel_source.h"

namespace yxprop {

class ServerRequests {
 public:
  ServerRequests(const QueryChannelSource& channels, const HostLink& host)
      : channels_(channels), host_(host) {}
  ServerRequests(const ServerRequests&) = delete;
  ServerRequests& operator=(const ServerRequests&) = delete;

  // The channel's result of the send; -1 without a channel, without a corporation id, or when
  // memory ran out.
  int32_t QueryKnowledgeBase();
  // -1 as well for a VIP user, who is shown no advertisement.
  int32_t QueryAdvertisement();
  // Always -1 (the command's result is not known), with or without a channel.
  int32_t SendCommand(const char16_t* a, const char16_t* b, const char16_t* c);
  int32_t SendKind23Query();

 private:
  const QueryChannelSource& channels_;
  const HostLink& host_;
};

}  // namespace yxprop
