// A query channel's link to a real XMPP server over libstrophe: signs in as one account, sends
// the module's queries as stanzas, and hands the server's answers and pushes to the channel's
// deliveries. Linux-only test infrastructure, built when libstrophe is found.
//
// Owned by its QueryChannel (made by the ChannelSet). Every xmpp_* call happens on the channel's
// thread (Serve): other threads only put stanzas into the outbox and wake the thread through an
// eventfd. One mutex guards the state, the outbox and the counters; it is never held across a
// delivery, so OnQueryInfo may send again (a task manager that holds its own lock across
// SendQuery cannot deadlock against the delivery of an answer).
#pragma once

#include <chrono>
#include "platform/condition_variable.h"
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <strophe.h>

#include "harness/channel_link.h"
#include "harness/mutex.h"
#include "harness/timeline.h"
#include "harness/xmpp_account.h"

namespace yxharness {

class XmppLink final : public ChannelLink {
 public:
  XmppLink(XmppAccount account, Timeline& timeline);
  ~XmppLink() override;
  XmppLink(const XmppLink&) = delete;
  XmppLink& operator=(const XmppLink&) = delete;

  int32_t Transmit(const ChannelCall& call) override;
  bool RequestResources(std::u16string_view target) override;
  void Serve(QueryChannel& channel) override;
  void Wake() override;
  void HostReady() override;

  // Any thread: waits until the sign-in succeeded (true) or failed, or `timeout` passed (false).
  bool WaitUntilUp(std::chrono::milliseconds timeout) override;
  // Any thread: sends `stanza` as it is (a test that plays another party). An answer with
  // `answerId` is then delivered like the answer to a query sent to `answerFrom` ("" for the
  // server). False when down.
  bool SendRaw(std::string stanza, std::string answerId = "", std::string answerFrom = "");
  // The full JID the server bound ("" before sign-in).
  std::string BoundJid() const;
  // True once the connection was lost after sign-in.
  bool Lost() const;

  // Used by the library's callbacks (on the channel's thread).
  struct Callbacks;

 private:
  enum class State { kConnecting, kUp, kFailed, kDown };
  // What an answer with a given id ends.
  struct Pending {
    enum class Kind { kQuery, kResources, kAcl, kCommand } kind = Kind::kQuery;
    std::string to;           // kQuery: the recipient as sent ("" for the server)
    std::u16string target;    // kResources: the contact as the module named it
  };
  struct Outgoing {
    std::string stanza;
    std::string id;  // "" for a stanza that expects no answer
    Pending pending;
  };

  int32_t Queue(Outgoing outgoing);
  std::string NextId(std::string_view prefix);

  // On the channel's thread.
  bool Connect();
  void Loop();
  void Disconnect();
  void FlushOutbox();
  void PollOnce(std::optional<std::chrono::steady_clock::time_point> due);
  void OnConnection(bool up);
  void OnIq(xmpp_stanza_t* stanza);
  void OnPresence(xmpp_stanza_t* stanza);
  void OnAnswer(xmpp_stanza_t* stanza, const std::string& id, const std::string& from);
  void OnSet(xmpp_stanza_t* stanza, const std::string& id, const std::string& from);
  void OnAclAnswer(xmpp_stanza_t* stanza);
  void OnResourceAnswer(xmpp_stanza_t* stanza, const Pending& pending);
  void EndPendingWork();
  void SendNow(const std::string& stanza);
  std::string Text(xmpp_stanza_t* stanza);
  bool FromServer(const std::string& from) const;
  bool FromRecipient(const std::string& from, const std::string& to) const;
  void SetState(State state);

  const XmppAccount account_;
  const std::string fullJid_;
  const std::string domain_;
  Timeline& timeline_;
  int wakeFd_ = -1;

  mutable Mutex mutex_;
  yxplatform::ConditionVariable changed_{&mutex_};
  State state_ YX_GUARDED_BY(mutex_) = State::kConnecting;
  bool lost_ YX_GUARDED_BY(mutex_) = false;
  std::string boundJid_ YX_GUARDED_BY(mutex_);
  std::vector<Outgoing> outbox_ YX_GUARDED_BY(mutex_);
  uint64_t nextId_ YX_GUARDED_BY(mutex_) = 1;

  // The channel's thread only.
  QueryChannel* channel_ = nullptr;
  xmpp_ctx_t* ctx_ = nullptr;
  xmpp_conn_t* conn_ = nullptr;
  int socket_ = -1;
  bool signingOut_ = false;  // the end of the connection is ours
  std::map<std::string, Pending, std::less<>> pending_;
};

}  // namespace yxharness
