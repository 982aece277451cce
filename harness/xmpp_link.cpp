#include "harness/xmpp_link.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "harness/query_channel.h"
#include "harness/xmpp_stanzas.h"
#include "platform/code_page.h"

namespace yxharness {

namespace {

using Clock = std::chrono::steady_clock;

// The library's own timers (connection time-outs) run when the loop comes round; between them
// the thread sleeps in poll, woken by the socket or the outbox.
constexpr int kIdlePollMs = 250;
constexpr int kConnectingPollMs = 5;

std::string Attr(xmpp_stanza_t* stanza, const char* name) {
  const char* value = xmpp_stanza_get_attribute(stanza, name);
  return value != nullptr ? value : "";
}

std::string BareOf(std::string_view jid) { return std::string(jid.substr(0, jid.find('/'))); }

std::string DomainOf(std::string_view jid) {
  const std::string bare = BareOf(jid);
  const size_t at = bare.find('@');
  return at == std::string::npos ? bare : bare.substr(at + 1);
}

std::string ElementText(xmpp_stanza_t* element) {
  if (element == nullptr) return {};
  char* text = xmpp_stanza_get_text(element);
  if (text == nullptr) return {};
  std::string copy(text);
  xmpp_free(xmpp_stanza_get_context(element), text);
  return copy;
}

std::string Utf8ToAnsi(std::string_view text) {
  return yxplatform::WideToAnsi(yxplatform::Utf8ToWide(text));
}

// The library is initialised once per process, before the first context.
void InitialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { xmpp_initialize(); });
}

}  // namespace

struct XmppLink::Callbacks {
  static void Connection(xmpp_conn_t*, xmpp_conn_event_t event, int, xmpp_stream_error_t*,
                         void* userdata) {
    static_cast<XmppLink*>(userdata)->OnConnection(event == XMPP_CONN_CONNECT);
  }
  static int Iq(xmpp_conn_t*, xmpp_stanza_t* stanza, void* userdata) {
    static_cast<XmppLink*>(userdata)->OnIq(stanza);
    return 1;  // stays installed
  }
  static int Presence(xmpp_conn_t*, xmpp_stanza_t* stanza, void* userdata) {
    static_cast<XmppLink*>(userdata)->OnPresence(stanza);
    return 1;
  }
  // Without Nagle's algorithm a small stanza goes out at once instead of waiting for the
  // acknowledgement of the previous one (up to 40 ms on loopback).
  static int SocketOptions(xmpp_conn_t* conn, void* socket) {
    const int fd = *static_cast<int*>(socket);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (servingLink != nullptr && servingLink->conn_ == conn) servingLink->socket_ = fd;
    return 0;
  }
  // The socket-options callback gets no user data; each link has a thread of its own.
  static thread_local XmppLink* servingLink;
};

thread_local XmppLink* XmppLink::Callbacks::servingLink = nullptr;

XmppLink::XmppLink(XmppAccount account, Timeline& timeline)
    : account_(std::move(account)),
      fullJid_(account_.jid + "/" +
               (account_.resource.empty() ? "yxprop-" + std::to_string(getpid())
                                          : account_.resource)),
      domain_(DomainOf(account_.jid)),
      timeline_(timeline) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

XmppLink::~XmppLink() {
  if (wakeFd_ >= 0) close(wakeFd_);
}

// ---- any thread -----------------------------------------------------------------------------

std::string XmppLink::NextId(std::string_view prefix) {
  MutexLock lock(mutex_);
  return std::string(prefix) + std::to_string(nextId_++);
}

int32_t XmppLink::Queue(Outgoing outgoing) {
  {
    MutexLock lock(mutex_);
    if (state_ != State::kUp) return -1;
    outbox_.push_back(std::move(outgoing));
  }
  Wake();
  return 0;
}

int32_t XmppLink::Transmit(const ChannelCall& call) {
  Outgoing outgoing;
  if (call.op == ChannelOp::kSendKindCommand) {
    outgoing.id = NextId("yxcmd");
    outgoing.pending.kind = Pending::Kind::kCommand;
  } else {
    outgoing.id = call.op == ChannelOp::kSendQueryWithId ? call.id.value_or("") : call.assignedId;
    if (outgoing.id.empty()) return -1;
    outgoing.pending.to = call.to.value_or("");
  }
  std::optional<std::string> stanza = StanzaFor(call, outgoing.id);
  if (!stanza) return -1;
  outgoing.stanza = std::move(*stanza);
  return Queue(std::move(outgoing));
}

bool XmppLink::RequestResources(std::u16string_view target) {
  Outgoing outgoing;
  outgoing.id = NextId("yxres");
  outgoing.pending.kind = Pending::Kind::kResources;
  outgoing.pending.target = std::u16string(target);
  outgoing.stanza = ResourceQueryStanza(outgoing.id, yxplatform::WideToUtf8(target));
  return Queue(std::move(outgoing)) == 0;
}

void XmppLink::HostReady() {
  Outgoing outgoing;
  outgoing.id = NextId("yxacl");
  outgoing.pending.kind = Pending::Kind::kAcl;
  outgoing.stanza = AclQueryStanza(outgoing.id);
  Queue(std::move(outgoing));
}

bool XmppLink::SendRaw(std::string stanza, std::string answerId, std::string answerFrom) {
  Outgoing outgoing;
  outgoing.stanza = std::move(stanza);
  outgoing.id = std::move(answerId);
  outgoing.pending.to = std::move(answerFrom);
  return Queue(std::move(outgoing)) == 0;
}

void XmppLink::Wake() {
  const uint64_t one = 1;
  if (wakeFd_ >= 0) (void)!write(wakeFd_, &one, sizeof one);
}

bool XmppLink::WaitUntilUp(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  MutexLock lock(mutex_);
  while (state_ == State::kConnecting) {
    if (!changed_.WaitUntil(deadline) && state_ == State::kConnecting) return false;
  }
  return state_ == State::kUp;
}

std::string XmppLink::BoundJid() const {
  MutexLock lock(mutex_);
  return boundJid_;
}

bool XmppLink::Lost() const {
  MutexLock lock(mutex_);
  return lost_;
}

void XmppLink::SetState(State state) {
  {
    MutexLock lock(mutex_);
    if (state_ == State::kUp && state == State::kDown && !signingOut_) lost_ = true;
    state_ = state;
  }
  changed_.NotifyAll();
}

// ---- the channel's thread -------------------------------------------------------------------

void XmppLink::Serve(QueryChannel& channel) {
  channel_ = &channel;
  Callbacks::servingLink = this;
  InitialiseLibrary();
  const bool loopback = IsLoopbackHost(account_.host);
  if (!loopback || wakeFd_ < 0 || !Connect()) {
    SetState(State::kFailed);
    timeline_.Add("xmpp.Failed",
                  {F("jid", fullJid_),
                   F("server", account_.host + ":" + std::to_string(account_.port)),
                   F("reason", loopback ? "no connection" : "not a loopback address")});
  } else {
    Loop();
  }
  Disconnect();
}

bool XmppLink::Connect() {
  ctx_ = xmpp_ctx_new(nullptr, nullptr);
  if (ctx_ == nullptr) return false;
  conn_ = xmpp_conn_new(ctx_);
  if (conn_ == nullptr) return false;
  // Loopback only: plain text, PLAIN authentication (logins of several threads at once work).
  xmpp_conn_set_flags(conn_, XMPP_CONN_FLAG_DISABLE_TLS | XMPP_CONN_FLAG_DISABLE_SM);
  xmpp_conn_set_jid(conn_, fullJid_.c_str());
  xmpp_conn_set_pass(conn_, account_.password.c_str());
  xmpp_conn_set_sockopt_callback(conn_, &Callbacks::SocketOptions);
  xmpp_handler_add(conn_, &Callbacks::Iq, nullptr, "iq", nullptr, this);
  xmpp_handler_add(conn_, &Callbacks::Presence, nullptr, "presence", nullptr, this);
  const int started = xmpp_connect_client(conn_, account_.host.c_str(), account_.port,
                                          &Callbacks::Connection, this);
  if (started != XMPP_EOK) return false;
  while (channel_->IsOpen()) {
    {
      MutexLock lock(mutex_);
      if (state_ != State::kConnecting) return state_ == State::kUp;
    }
    PollOnce(Clock::now() + std::chrono::milliseconds(kConnectingPollMs));
    // The library writes what a step of the sign-in queued only on its next round, and does
    // not count its own stanzas in the send queue: a second round sends them at once.
    xmpp_run_once(ctx_, 0);
    xmpp_run_once(ctx_, 0);
  }
  return false;
}

void XmppLink::Loop() {
  while (channel_->IsOpen()) {
    const std::optional<Clock::time_point> due = channel_->DeliverDue();
    PollOnce(due);
    // What was queued before the input that woke us is registered before that input is read:
    // an answer never finds its query still in the outbox.
    FlushOutbox();
    xmpp_run_once(ctx_, 0);
    if (Lost() && !pending_.empty()) EndPendingWork();
  }
}

// A connection still up when the channel closes ends with the stream's end tag.
void XmppLink::Disconnect() {
  if (conn_ != nullptr && ctx_ != nullptr) {
    if (xmpp_conn_is_connected(conn_) || xmpp_conn_is_connecting(conn_)) {
      signingOut_ = true;
      xmpp_disconnect(conn_);
      const auto deadline = Clock::now() + std::chrono::milliseconds(200);
      while (!xmpp_conn_is_disconnected(conn_) && Clock::now() < deadline) {
        PollOnce(Clock::now() + std::chrono::milliseconds(kConnectingPollMs));
        xmpp_run_once(ctx_, 0);
      }
    }
    xmpp_conn_release(conn_);
  }
  conn_ = nullptr;
  if (ctx_ != nullptr) xmpp_ctx_free(ctx_);
  ctx_ = nullptr;
  socket_ = -1;
  {
    MutexLock lock(mutex_);
    outbox_.clear();
  }
  pending_.clear();
}

void XmppLink::FlushOutbox() {
  std::vector<Outgoing> outgoing;
  {
    MutexLock lock(mutex_);
    outgoing.swap(outbox_);
  }
  for (Outgoing& item : outgoing) {
    if (!item.id.empty()) pending_[item.id] = item.pending;
    SendNow(item.stanza);
  }
}

void XmppLink::SendNow(const std::string& stanza) {
  if (conn_ == nullptr || !xmpp_conn_is_connected(conn_)) return;
  xmpp_send_raw(conn_, stanza.data(), stanza.size());
}

void XmppLink::PollOnce(std::optional<Clock::time_point> due) {
  int timeout = kIdlePollMs;
  if (due) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
    timeout = static_cast<int>(std::clamp<long long>(left, 0, kIdlePollMs));
  }
  pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {socket_, POLLIN, 0}};
  nfds_t count = 1;
  if (socket_ >= 0 && conn_ != nullptr) {
    // Writable matters while connecting and while the library still holds unsent data.
    if (xmpp_conn_is_connecting(conn_) || xmpp_conn_send_queue_len(conn_) > 0) {
      fds[1].events |= POLLOUT;
    }
    count = 2;
  }
  if (poll(fds, count, timeout) > 0 && (fds[0].revents & POLLIN) != 0) {
    uint64_t drained = 0;
    (void)!read(wakeFd_, &drained, sizeof drained);
  }
}

void XmppLink::OnConnection(bool up) {
  if (up) {
    const char* bound = xmpp_conn_get_bound_jid(conn_);
    {
      MutexLock lock(mutex_);
      boundJid_ = bound != nullptr ? bound : fullJid_;
    }
    // The link is up once the server echoes the presence: from then on it lists this place
    // with its status to anyone who asks.
    std::string presence = "<presence>";
    if (!account_.status.empty()) presence += "<status>" + EscapeXml(account_.status) + "</status>";
    presence += "</presence>";
    SendNow(presence);
    return;
  }
  bool wasUp = false;
  {
    MutexLock lock(mutex_);
    wasUp = state_ == State::kUp;
  }
  socket_ = -1;
  if (wasUp) timeline_.Add(signingOut_ ? "xmpp.SignedOut" : "xmpp.Lost", {F("jid", fullJid_)});
  SetState(wasUp ? State::kDown : State::kFailed);
}

// ---- what the server sends ------------------------------------------------------------------

void XmppLink::OnPresence(xmpp_stanza_t* stanza) {
  {
    MutexLock lock(mutex_);
    if (state_ != State::kConnecting || Attr(stanza, "from") != boundJid_) return;
  }
  timeline_.Add("xmpp.SignedIn", {F("jid", BoundJid())});
  SetState(State::kUp);
}

void XmppLink::OnIq(xmpp_stanza_t* stanza) {
  const std::string type = Attr(stanza, "type");
  const std::string id = Attr(stanza, "id");
  const std::string from = Attr(stanza, "from");
  if (type == "result" || type == "error") {
    OnAnswer(stanza, id, from);
  } else if (type == "set") {
    OnSet(stanza, id, from);
  } else if (type == "get") {
    // The module takes no gets; the asker is not left waiting.
    SendNow(ServiceUnavailableReply(id, from));
    timeline_.Add("xmpp.Refused", {F("id", id), F("from", from), F("type", type)});
  }
}

// Answers to ids the channel did not send (the library's own bind and session, late ones) are
// not the module's.
void XmppLink::OnAnswer(xmpp_stanza_t* stanza, const std::string& id, const std::string& from) {
  auto found = pending_.find(id);
  if (found == pending_.end()) return;
  const Pending pending = found->second;
  switch (pending.kind) {
    case Pending::Kind::kQuery:
      // Kept open for an answer from anyone else: the module decides whom it takes.
      if (FromRecipient(from, pending.to)) pending_.erase(found);
      channel_->DeliverTextNow(kResultIqResult, Text(stanza));
      return;
    case Pending::Kind::kResources:
      if (!FromServer(from)) return;
      pending_.erase(found);
      OnResourceAnswer(stanza, pending);
      return;
    case Pending::Kind::kAcl:
      if (!FromServer(from)) return;
      pending_.erase(found);
      OnAclAnswer(stanza);
      return;
    case Pending::Kind::kCommand:
      if (FromServer(from)) pending_.erase(found);
      return;
  }
}

void XmppLink::OnSet(xmpp_stanza_t* stanza, const std::string& id, const std::string& from) {
  xmpp_stanza_t* child = xmpp_stanza_get_children(stanza);
  while (child != nullptr && !xmpp_stanza_is_tag(child)) child = xmpp_stanza_get_next(child);
  const char* childNs = child != nullptr ? xmpp_stanza_get_ns(child) : nullptr;
  const std::string ns = childNs != nullptr ? childNs : "";
  std::optional<int32_t> result;
  bool taken = false;
  if (ns == kNsAcl && FromServer(from)) {
    const std::string document = ElementText(child);
    result = channel_->DeliverTextNow(kResultAclDocument, document);
    taken = true;
  } else if (ns == kNsSync && FromServer(from)) {
    const std::string settings = ElementText(child);
    result = channel_->DeliverTextNow(kResultSyncSettings, settings);
    taken = true;
  } else {
    result = channel_->DeliverTextNow(kResultIqSet, Text(stanza));
    taken = result.value_or(-1) == 1;
  }
  if (taken) {
    SendNow(ResultReply(id, from));
  } else {
    SendNow(ServiceUnavailableReply(id, from));
    timeline_.Add("xmpp.Refused", {F("id", id), F("from", from), F("type", "set")});
  }
}

void XmppLink::OnAclAnswer(xmpp_stanza_t* stanza) {
  if (std::string(Attr(stanza, "type")) != "result") return;
  xmpp_stanza_t* acl = xmpp_stanza_get_child_by_ns(stanza, std::string(kNsAcl).c_str());
  if (acl == nullptr) return;
  channel_->DeliverTextNow(kResultAclDocument, ElementText(acl));
}

// Every <resource jid label a b/> of the answer becomes one item; an error answer lists none,
// which wakes the waiting lookup at once.
void XmppLink::OnResourceAnswer(xmpp_stanza_t* stanza, const Pending& pending) {
  std::vector<ResourceItem> items;
  xmpp_stanza_t* query = xmpp_stanza_get_child_by_ns(stanza, std::string(kNsResources).c_str());
  for (xmpp_stanza_t* child = query != nullptr ? xmpp_stanza_get_children(query) : nullptr;
       child != nullptr; child = xmpp_stanza_get_next(child)) {
    if (!xmpp_stanza_is_tag(child) || std::strcmp(xmpp_stanza_get_name(child), "resource") != 0) {
      continue;
    }
    items.push_back(ResourceItem{Utf8ToAnsi(Attr(child, "jid")), Attr(child, "label"),
                                 Utf8ToAnsi(Attr(child, "a")), Utf8ToAnsi(Attr(child, "b"))});
  }
  channel_->DeliverResourceAnswerNow(yxplatform::WideToAnsi(pending.target), items);
}

// After the connection is gone nothing pending can be answered: each query gets an error from
// its recipient and each resource lookup an empty list, so nobody waits for a stanza that
// cannot come.
void XmppLink::EndPendingWork() {
  std::map<std::string, Pending, std::less<>> ended;
  ended.swap(pending_);
  for (const auto& [id, pending] : ended) {
    if (pending.kind == Pending::Kind::kQuery) {
      channel_->DeliverTextNow(kResultIqResult, ConnectionLostAnswer(id, pending.to));
    } else if (pending.kind == Pending::Kind::kResources) {
      channel_->DeliverResourceAnswerNow(yxplatform::WideToAnsi(pending.target), {});
    }
  }
}

std::string XmppLink::Text(xmpp_stanza_t* stanza) {
  char* buffer = nullptr;
  size_t length = 0;
  if (xmpp_stanza_to_text(stanza, &buffer, &length) != XMPP_EOK || buffer == nullptr) return {};
  std::string text(buffer, length);
  xmpp_free(ctx_, buffer);
  return WithClientNamespace(std::move(text));
}

// The server's own IQs carry no 'from', or its domain, or the account's bare JID.
bool XmppLink::FromServer(const std::string& from) const {
  return from.empty() || from == domain_ || from == account_.jid;
}

bool XmppLink::FromRecipient(const std::string& from, const std::string& to) const {
  if (to.empty() || to == domain_ || to == account_.jid) return FromServer(from);
  return from == to;
}

std::unique_ptr<ChannelLink> MakeXmppLink(const XmppAccount& account, Timeline& timeline) {
  return std::make_unique<XmppLink>(account, timeline);
}

}  // namespace yxharness
