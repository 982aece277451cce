// The far end of a query channel when it is a real server rather than the ServerRules: turns the
// module's sends into stanzas, asks for resource lists, and runs the channel's thread, on which it
// hands what the server sends to the channel's deliveries (and so to OnQueryInfo).
//
// Owned by its QueryChannel. Transmit, RequestResources, Wake, HostReady, WaitUntilUp,
// FailureReason, SignOut and SignIn come from any thread; Serve is the channel's thread itself and
// returns once the channel is closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "harness/channel_call.h"
#include "harness/timeline.h"
#include "harness/xmpp_account.h"

namespace yxharness {

class QueryChannel;

class ChannelLink {
 public:
  virtual ~ChannelLink() = default;

  // One send the channel accepted; its IQ id is `call.assignedId` (SendQueryWithId: `call.id`).
  // 0 when it goes out; -1 when it cannot (the link is down, or the arguments make no stanza).
  virtual int32_t Transmit(const ChannelCall& call) = 0;
  // Asks the server which resources `target` is signed in at; the answer reaches the module as a
  // ResourceList. False when the question cannot be sent.
  virtual bool RequestResources(std::u16string_view target) = 0;
  // The channel's thread: connects, then serves the connection and the channel's queued
  // deliveries until the channel is closed.
  virtual void Serve(QueryChannel& channel) = 0;
  // The channel queued a delivery or was closed: Serve looks again without waiting.
  virtual void Wake() = 0;
  // The host finished starting its modules: the link goes online (and asks for what the server
  // gives a client that has just signed in).
  virtual void HostReady() = 0;
  // Any thread: waits until the link is up (true), or could not come up, or `timeout` passed.
  virtual bool WaitUntilUp(std::chrono::milliseconds timeout) = 0;
  // Why the link could not come up ("" while it could still, or did).
  virtual std::string FailureReason() const = 0;
  // The user signs out: the session ends and no new one begins until SignIn.
  virtual void SignOut() = 0;
  // The user signs in again now: a session that is up ends first; a pause before the next
  // attempt is cut short.
  virtual void SignIn() = 0;
};

// A link that signs in to a real XMPP server as `account`; null when this build has no XMPP
// client library (the XMPP channel is Linux-only test infrastructure).
std::unique_ptr<ChannelLink> MakeXmppLink(const XmppAccount& account, Timeline& timeline);

}  // namespace yxharness
