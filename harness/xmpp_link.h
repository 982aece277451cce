// A query channel's link to a real XMPP server over libstrophe: signs in as one account, sends
// the module's queries as stanzas, hands the server's answers and pushes to the channel's
// deliveries, keeps the places of contacts from the presences it receives, and signs in again
// with a growing pause when the connection is lost. Linux-only test infrastructure, built with
// the XMPP channel (libstrophe, libidn).
//
// Owned by its QueryChannel (made by the ChannelSet). Every xmpp_* call happens on the channel's
// thread (Serve): other threads only put stanzas into the outbox, or ask for a sign-in or
// sign-out, and wake the thread through an eventfd. One mutex guards the state, the outbox, the
// requests and the counters; it is never held across a delivery or a host event, so OnQueryInfo
// and OnEvent may send again (a task manager that holds its own lock across SendQuery cannot
// deadlock against the delivery of an answer).
//
// A session is one signed-in connection. When it ends, everything of it ends with it: the
// queries still waiting get an error, the lookups an empty list, the outbox is emptied and the
// presences forgotten, so nothing of the old session is sent or answered into the next.
#pragma once

#include <chrono>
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
#include "harness/xmpp_presences.h"
#include "platform/condition_variable.h"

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
  bool WaitUntilUp(std::chrono::milliseconds timeout) override;
  std::string FailureReason() const override;
  void SignOut() override;
  void SignIn() override;

  // Any thread: sends `stanza` as it is (a test that plays another party). An answer with
  // `answerId` is then delivered like the answer to a query sent to `answerFrom` ("" for the
  // server). False when down.
  bool SendRaw(std::string stanza, std::string answerId = "", std::string answerFrom = "");
  // The full JID the server bound ("" before sign-in).
  std::string BoundJid() const;
  // True once a session was lost (not ended by the channel itself).
  bool Lost() const;
  // How many sessions have begun (1 after the first sign-in).
  int Sessions() const;

  // Used by the library's callbacks (on the channel's thread).
  struct Callbacks;

 private:
  enum class State {
    kConnecting,  // the first sign-in, not yet done
    kUp,          // signed in
    kFailed,      // the first sign-in failed: the channel never comes up
    kDown,        // a session ended; signing in again (after a pause) or signed out
  };
  // What an answer with a given id ends.
  struct Pending {
    enum class Kind { kQuery, kResources, kAcl, kCommand } kind = Kind::kQuery;
    std::string to;         // kQuery: the recipient as sent ("" for the server)
    std::u16string target;  // kResources: the contact as the module named it
  };
  struct Outgoing {
    std::string stanza;  // "" for a lookup answered from the presences
    std::string id;      // "" for a stanza that expects no answer
    Pending pending;
  };
  // What the server's stream features said while signing in.
  struct Offer {
    bool tlsRequired = false;
    std::string mechanisms;  // "PLAIN,SCRAM-SHA-1"
    std::string chosen;      // the one the library signed in with
  };

  int32_t Queue(Outgoing outgoing);
  std::string NextId(std::string_view prefix);
  void SetState(State state);
  State CurrentState() const;

  // On the channel's thread.
  bool StartSession();
  void EndConnection();
  void Loop();
  void Step(std::optional<std::chrono::steady_clock::time_point> due);
  void TakeRequests();
  void CheckSignInTime();
  void OnSessionEnded();
  void ScheduleRetry();
  void FailFirstSignIn(std::string reason);
  void OnSignedIn();
  void FlushOutbox();
  void Send(Outgoing& item);
  void PollOnce(std::optional<std::chrono::steady_clock::time_point> due);
  void OnConnection(bool up, int error, bool conflict);
  void OnLog(xmpp_log_level_t level, const char* area, const char* message);
  void OnIq(xmpp_stanza_t* stanza);
  void OnPresence(xmpp_stanza_t* stanza);
  void OnAnswer(xmpp_stanza_t* stanza, const std::string& id, const std::string& from);
  void OnSet(xmpp_stanza_t* stanza, const std::string& id, const std::string& from);
  void OnAclAnswer(xmpp_stanza_t* stanza);
  void OnResourceAnswer(xmpp_stanza_t* stanza, const Pending& pending);
  void AnswerFromPresences(const Pending& pending);
  void EndPending(const std::string& id, const Pending& pending);
  void EndPendingWork(std::vector<Outgoing> unsent);
  void SendNow(const std::string& stanza);
  std::string Text(xmpp_stanza_t* stanza);
  std::string FailureText() const;
  bool FromServer(const std::string& from) const;
  bool FromRecipient(const std::string& from, const std::string& to) const;

  const XmppAccount account_;
  const std::string fullJid_;
  const std::string domain_;
  Timeline& timeline_;
  int wakeFd_ = -1;

  mutable Mutex mutex_;
  yxplatform::ConditionVariable changed_{&mutex_};
  State state_ YX_GUARDED_BY(mutex_) = State::kConnecting;
  bool lost_ YX_GUARDED_BY(mutex_) = false;
  int sessions_ YX_GUARDED_BY(mutex_) = 0;
  std::string boundJid_ YX_GUARDED_BY(mutex_);
  std::string failureReason_ YX_GUARDED_BY(mutex_);
  std::vector<Outgoing> outbox_ YX_GUARDED_BY(mutex_);
  uint64_t nextId_ YX_GUARDED_BY(mutex_) = 1;
  bool signOutAsked_ YX_GUARDED_BY(mutex_) = false;
  bool signInAsked_ YX_GUARDED_BY(mutex_) = false;

  // The channel's thread only.
  QueryChannel* channel_ = nullptr;
  xmpp_log_t log_{};
  xmpp_ctx_t* ctx_ = nullptr;
  xmpp_conn_t* conn_ = nullptr;
  int socket_ = -1;
  bool connecting_ = false;    // a connection is being made or signed in
  bool ended_ = false;         // the library reported the end of the connection
  int endError_ = 0;           // the socket error it reported (0: none)
  bool signingOut_ = false;    // the end of the connection is ours
  bool stayOut_ = false;       // signed out on request (or replaced): no sign-in until asked
  bool signInNow_ = false;     // a sign-in was asked for: no pause before it
  Offer offer_;
  std::string libraryError_;   // the library's last error or warning while signing in
  std::chrono::steady_clock::time_point signInDeadline_{};
  std::optional<std::chrono::steady_clock::time_point> retryAt_;
  std::chrono::milliseconds pause_{0};  // the last pause (0: none since a steady session)
  std::chrono::steady_clock::time_point sessionBegan_{};
  std::map<std::string, Pending, std::less<>> pending_;
  std::vector<Pending> lookups_;  // answered from the presences at the end of the step
  XmppPresences presences_;
};

}  // namespace yxharness
