// Every query channel the harness has made, and which one is current: CreateQueryInfo makes a new
// channel (unless the ServerRules make it yield null), DestroyQueryInfo closes it. With an XMPP
// account set, a new channel signs in to that server first and is null when it cannot. Closed channels
// are kept until the harness ends, so a pointer to one never dangles.
//
// Owned by the Harness; any thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "harness/mutex.h"
#include "harness/pointer_labels.h"
#include "harness/query_channel.h"
#include "harness/server_rules.h"
#include "harness/timeline.h"
#include "harness/xmpp_account.h"
#include "host/query_info.h"

namespace yxharness {

class ChannelSet {
 public:
  ChannelSet(ServerRules& server, Timeline& timeline, PointerLabels& labels);
  ~ChannelSet();  // closes every channel
  // Closes every channel (kept, closed): no delivery and no host event follows.
  void CloseAll();
  ChannelSet(const ChannelSet&) = delete;
  ChannelSet& operator=(const ChannelSet&) = delete;

  // What CreateQueryInfo / DestroyQueryInfo do; both recorded (channel.Create, channel.Destroy).
  IQueryInfo* Create(IIQueryInfoEvent* sink);
  void Destroy(IQueryInfo* channel);

  // Channels made from now on talk to this server (nullopt: the scripted server again).
  void UseXmppServer(std::optional<XmppAccount> account);
  // What linked channels made from now on tell the host (the Harness delivers them as events).
  void SetHostEvents(HostEventSink hostEvents);
  std::optional<XmppAccount> XmppServer() const;

  // The newest open channel; null when none is open.
  QueryChannel* Current() const;
  // The newest channel made, open or closed; null before the first.
  QueryChannel* Newest() const;
  size_t CreatedCount() const;
  size_t OpenCount() const;

 private:
  ServerRules& server_;
  Timeline& timeline_;
  PointerLabels& labels_;
  mutable Mutex mutex_;
  std::vector<std::unique_ptr<QueryChannel>> channels_ YX_GUARDED_BY(mutex_);
  std::optional<XmppAccount> xmppAccount_ YX_GUARDED_BY(mutex_);
  HostEventSink hostEvents_ YX_GUARDED_BY(mutex_);
};

}  // namespace yxharness
