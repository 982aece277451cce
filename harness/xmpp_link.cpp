#include "harness/xmpp_link.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <utility>

#include "harness/query_channel.h"
#include "harness/xmpp_address.h"
#include "harness/xmpp_stanzas.h"
#include "host/host_events.h"
#include "platform/code_page.h"

namespace yxharness {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The library's own timers (connection time-outs) run when the loop comes round; between them
// the thread sleeps in poll, woken by the socket or the outbox.
constexpr int kIdlePollMs = 250;
constexpr milliseconds kSigningInPoll{5};
// A sign-in takes milliseconds on loopback; one that has not ended by then never will.
constexpr std::chrono::seconds kSignInTime{10};
// The pause before signing in again: doubled after every failed attempt, up to the longest.
constexpr milliseconds kFirstPause{250};
constexpr milliseconds kLongestPause{8000};
// A session that lasted this long starts the pauses afresh; one lost sooner (a server that takes
// the sign-in and drops it again at once) keeps them growing, so a flapping server is not asked
// four times a second.
constexpr std::chrono::seconds kSteadySession{30};

constexpr const char* kNsRoster = "jabber:iq:roster";

std::string Attr(xmpp_stanza_t* stanza, const char* name) {
  const char* value = xmpp_stanza_get_attribute(stanza, name);
  return value != nullptr ? value : "";
}

std::string DomainOf(std::string_view jid) {
  const std::string_view bare = jid.substr(0, jid.find('/'));
  const size_t at = bare.find('@');
  return std::string(at == std::string_view::npos ? bare : bare.substr(at + 1));
}

std::string ElementText(xmpp_stanza_t* element) {
  if (element == nullptr) return {};
  char* text = xmpp_stanza_get_text(element);
  if (text == nullptr) return {};
  std::string copy(text);
  xmpp_free(xmpp_stanza_get_context(element), text);
  return copy;
}

std::string ChildText(xmpp_stanza_t* stanza, const char* name) {
  return ElementText(xmpp_stanza_get_child_by_name(stanza, name));
}

xmpp_stanza_t* FirstElement(xmpp_stanza_t* stanza) {
  xmpp_stanza_t* child = xmpp_stanza_get_children(stanza);
  while (child != nullptr && !xmpp_stanza_is_tag(child)) child = xmpp_stanza_get_next(child);
  return child;
}

std::string NamespaceOf(xmpp_stanza_t* element) {
  const char* ns = element != nullptr ? xmpp_stanza_get_ns(element) : nullptr;
  return ns != nullptr ? ns : "";
}

// The defined condition of an error answer and its text: "service-unavailable", "..." .
std::pair<std::string, std::string> ErrorOf(xmpp_stanza_t* stanza) {
  xmpp_stanza_t* error = xmpp_stanza_get_child_by_name(stanza, "error");
  std::string condition;
  std::string text;
  for (xmpp_stanza_t* child = error != nullptr ? xmpp_stanza_get_children(error) : nullptr;
       child != nullptr; child = xmpp_stanza_get_next(child)) {
    if (!xmpp_stanza_is_tag(child) || NamespaceOf(child) != kNsStanzas) continue;
    const std::string name = xmpp_stanza_get_name(child);
    if (name == "text") {
      text = ElementText(child);
    } else if (condition.empty()) {
      condition = name;
    }
  }
  return {condition.empty() ? "undefined-condition" : condition, text};
}

// The library's parser drops the namespace of every attribute; of those XMPP writes with a
// prefix only the xml namespace's (xml:lang, RFC 6120 8.1.5) can be told again, and is written
// back so that the text says what the wire said.
void RestoreXmlLang(xmpp_stanza_t* element) {
  if (element == nullptr || !xmpp_stanza_is_tag(element)) return;
  const char* lang = xmpp_stanza_get_attribute(element, "lang");
  if (lang != nullptr) {
    const std::string value(lang);
    xmpp_stanza_del_attribute(element, "lang");
    xmpp_stanza_set_attribute(element, "xml:lang", value.c_str());
  }
  for (xmpp_stanza_t* child = xmpp_stanza_get_children(element); child != nullptr;
       child = xmpp_stanza_get_next(child)) {
    RestoreXmlLang(child);
  }
}

std::string Utf8ToAnsi(std::string_view text) {
  return yxplatform::WideToAnsi(yxplatform::Utf8ToWide(text));
}

// The mechanisms of a stream features text, "PLAIN,SCRAM-SHA-1"; the library logs the text.
std::string MechanismsOf(std::string_view features) {
  std::string found;
  constexpr std::string_view kOpen = "<mechanism>";
  for (size_t at = features.find(kOpen); at != std::string_view::npos;
       at = features.find(kOpen, at)) {
    at += kOpen.size();
    const size_t end = features.find('<', at);
    if (end == std::string_view::npos) break;
    if (!found.empty()) found += ',';
    found += features.substr(at, end - at);
  }
  return found;
}

// The library is initialised once per process, before the first context.
void InitialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { xmpp_initialize(); });
}

}  // namespace

struct XmppLink::Callbacks {
  static void Connection(xmpp_conn_t*, xmpp_conn_event_t event, int error,
                         xmpp_stream_error_t* streamError, void* userdata) {
    const bool conflict = streamError != nullptr && streamError->type == XMPP_SE_CONFLICT;
    static_cast<XmppLink*>(userdata)->OnConnection(event == XMPP_CONN_CONNECT, error, conflict);
  }
  static int Iq(xmpp_conn_t*, xmpp_stanza_t* stanza, void* userdata) {
    static_cast<XmppLink*>(userdata)->OnIq(stanza);
    return 1;  // stays installed
  }
  static int Presence(xmpp_conn_t*, xmpp_stanza_t* stanza, void* userdata) {
    static_cast<XmppLink*>(userdata)->OnPresence(stanza);
    return 1;
  }
  static void Log(void* userdata, xmpp_log_level_t level, const char* area, const char* message) {
    static_cast<XmppLink*>(userdata)->OnLog(level, area, message);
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

// Answered from the presences on the channel's thread, in order with the presences before it;
// or, for an account that asks the organisation service, by the server.
bool XmppLink::RequestResources(std::u16string_view target) {
  Outgoing outgoing;
  outgoing.pending.kind = Pending::Kind::kResources;
  outgoing.pending.target = std::u16string(target);
  if (account_.resourcesFromService) {
    outgoing.id = NextId("yxres");
    outgoing.stanza = ResourceQueryStanza(outgoing.id, yxplatform::WideToUtf8(target));
  }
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

void XmppLink::SignOut() {
  {
    MutexLock lock(mutex_);
    signOutAsked_ = true;
    signInAsked_ = false;
  }
  Wake();
}

void XmppLink::SignIn() {
  {
    MutexLock lock(mutex_);
    signInAsked_ = true;
    signOutAsked_ = false;
  }
  Wake();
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

std::string XmppLink::FailureReason() const {
  MutexLock lock(mutex_);
  return failureReason_;
}

std::string XmppLink::BoundJid() const {
  MutexLock lock(mutex_);
  return boundJid_;
}

bool XmppLink::Lost() const {
  MutexLock lock(mutex_);
  return lost_;
}

int XmppLink::Sessions() const {
  MutexLock lock(mutex_);
  return sessions_;
}

void XmppLink::SetState(State state) {
  {
    MutexLock lock(mutex_);
    state_ = state;
  }
  changed_.NotifyAll();
}

XmppLink::State XmppLink::CurrentState() const {
  MutexLock lock(mutex_);
  return state_;
}

// ---- the channel's thread: sessions ---------------------------------------------------------

void XmppLink::Serve(QueryChannel& channel) {
  // A write to a connection the server has just closed fails with EPIPE instead of ending the
  // process: the library writes without MSG_NOSIGNAL, and SIGPIPE goes to the writing thread.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  channel_ = &channel;
  Callbacks::servingLink = this;
  InitialiseLibrary();
  if (!IsLoopbackHost(account_.host)) {
    FailFirstSignIn("not a loopback address");
    return;
  }
  log_.handler = &Callbacks::Log;
  log_.userdata = this;
  ctx_ = wakeFd_ >= 0 ? xmpp_ctx_new(nullptr, &log_) : nullptr;
  if (ctx_ == nullptr || !StartSession()) {
    FailFirstSignIn(FailureText());
  } else {
    Loop();
  }
  if (CurrentState() == State::kUp) timeline_.Add("xmpp.SignedOut", {F("jid", fullJid_)});
  EndConnection();
  if (ctx_ != nullptr) xmpp_ctx_free(ctx_);
  ctx_ = nullptr;
  {
    MutexLock lock(mutex_);
    outbox_.clear();
  }
  pending_.clear();
}

// A new connection that signs in as the account; false when it cannot even be begun.
bool XmppLink::StartSession() {
  offer_ = Offer{};
  libraryError_.clear();
  ended_ = false;
  endError_ = 0;
  signingOut_ = false;
  conn_ = xmpp_conn_new(ctx_);
  if (conn_ == nullptr) return false;
  // Loopback only: plain TCP, no TLS; the library signs in with the strongest SASL mechanism the
  // server offers (SCRAM-SHA-512, -256, -1, then PLAIN).
  xmpp_conn_set_flags(conn_, XMPP_CONN_FLAG_DISABLE_TLS | XMPP_CONN_FLAG_DISABLE_SM);
  xmpp_conn_set_jid(conn_, fullJid_.c_str());
  xmpp_conn_set_pass(conn_, account_.password.c_str());
  xmpp_conn_set_sockopt_callback(conn_, &Callbacks::SocketOptions);
  xmpp_handler_add(conn_, &Callbacks::Iq, nullptr, "iq", nullptr, this);
  xmpp_handler_add(conn_, &Callbacks::Presence, nullptr, "presence", nullptr, this);
  connecting_ = true;
  signInDeadline_ = Clock::now() + kSignInTime;
  return xmpp_connect_client(conn_, account_.host.c_str(), account_.port, &Callbacks::Connection,
                             this) == XMPP_EOK;
}

// Releases the connection; one still up ends with the stream's end tag.
void XmppLink::EndConnection() {
  if (conn_ != nullptr && ctx_ != nullptr) {
    if (xmpp_conn_is_connected(conn_) || xmpp_conn_is_connecting(conn_)) {
      signingOut_ = true;
      xmpp_disconnect(conn_);
      const auto deadline = Clock::now() + milliseconds(200);
      while (!xmpp_conn_is_disconnected(conn_) && Clock::now() < deadline) {
        PollOnce(Clock::now() + kSigningInPoll);
        xmpp_run_once(ctx_, 0);
      }
    }
    xmpp_conn_release(conn_);
  }
  conn_ = nullptr;
  socket_ = -1;
  connecting_ = false;
  ended_ = false;
}

void XmppLink::Loop() {
  while (channel_->IsOpen() && CurrentState() != State::kFailed) {
    std::optional<Clock::time_point> due = channel_->DeliverDue();
    if (retryAt_ && (!due || *retryAt_ < *due)) due = retryAt_;
    if (connecting_ && (!due || Clock::now() + kSigningInPoll < *due)) {
      due = Clock::now() + kSigningInPoll;
    }
    Step(due);
  }
}

void XmppLink::Step(std::optional<Clock::time_point> due) {
  PollOnce(due);
  TakeRequests();
  // What was queued before the input that woke us is registered before that input is read:
  // an answer never finds its query still in the outbox.
  FlushOutbox();
  if (conn_ != nullptr) {
    xmpp_run_once(ctx_, 0);
    // While signing in, the library writes what a step queued only on its next round.
    if (connecting_) xmpp_run_once(ctx_, 0);
  }
  std::vector<Pending> lookups;
  lookups.swap(lookups_);
  for (const Pending& lookup : lookups) AnswerFromPresences(lookup);
  if (ended_) {
    const State state = CurrentState();
    const bool wasUp = state == State::kUp;
    EndConnection();
    if (state == State::kConnecting) {
      FailFirstSignIn(FailureText());
    } else if (wasUp) {
      OnSessionEnded();
    } else {
      timeline_.Add("xmpp.SignInFailed", {F("jid", fullJid_), F("reason", FailureText())});
      if (!stayOut_) ScheduleRetry();
    }
  }
  CheckSignInTime();
  if (retryAt_ && Clock::now() >= *retryAt_ && !stayOut_) {
    retryAt_.reset();
    timeline_.Add("xmpp.SigningIn", {F("jid", fullJid_)});
    if (!StartSession()) {
      timeline_.Add("xmpp.SignInFailed", {F("jid", fullJid_), F("reason", FailureText())});
      EndConnection();
      ScheduleRetry();
    }
  }
}

void XmppLink::TakeRequests() {
  bool signOut = false;
  bool signIn = false;
  {
    MutexLock lock(mutex_);
    std::swap(signOut, signOutAsked_);
    std::swap(signIn, signInAsked_);
  }
  if (!signOut && !signIn) return;
  stayOut_ = signOut;
  signInNow_ = signIn;
  retryAt_.reset();
  if (conn_ != nullptr) {
    // The end of this connection comes back through the library; the next sign-in then follows
    // at once (SignIn) or not at all (SignOut).
    signingOut_ = true;
    xmpp_disconnect(conn_);
    return;
  }
  if (signIn) ScheduleRetry();
}

void XmppLink::CheckSignInTime() {
  if (!connecting_ || Clock::now() < signInDeadline_) return;
  const State state = CurrentState();
  libraryError_ = "no sign-in within " + std::to_string(kSignInTime.count()) + " s";
  EndConnection();
  if (state == State::kConnecting) {
    FailFirstSignIn(FailureText());
    return;
  }
  timeline_.Add("xmpp.SignInFailed", {F("jid", fullJid_), F("reason", FailureText())});
  ScheduleRetry();
}

void XmppLink::FailFirstSignIn(std::string reason) {
  timeline_.Add("xmpp.Failed", {F("jid", fullJid_),
                                F("server", account_.host + ":" + std::to_string(account_.port)),
                                F("reason", reason)});
  {
    MutexLock lock(mutex_);
    failureReason_ = std::move(reason);
  }
  SetState(State::kFailed);
}

// The session is over: its work ends, the host hears that the user is signed out, and unless
// the user signed out a new session is tried after a pause.
void XmppLink::OnSessionEnded() {
  const bool ours = signingOut_;
  std::vector<Outgoing> unsent;
  {
    MutexLock lock(mutex_);
    if (!ours) lost_ = true;
    state_ = State::kDown;
    unsent.swap(outbox_);
  }
  changed_.NotifyAll();
  timeline_.Add(ours ? "xmpp.SignedOut" : "xmpp.Lost", {F("jid", fullJid_)});
  if (Clock::now() - sessionBegan_ >= kSteadySession) pause_ = milliseconds(0);
  EndPendingWork(std::move(unsent));
  presences_.Clear();
  channel_->TellHost(kEventWithCode, kCodeClearStore);
  signingOut_ = false;
  if (!stayOut_) ScheduleRetry();
}

void XmppLink::ScheduleRetry() {
  if (signInNow_) {
    signInNow_ = false;
    pause_ = milliseconds(0);
  } else {
    pause_ = pause_.count() == 0 ? kFirstPause : std::min(pause_ * 2, kLongestPause);
  }
  retryAt_ = Clock::now() + pause_;
  timeline_.Add("xmpp.Retry", {F("jid", fullJid_), F("in", static_cast<int64_t>(pause_.count()))});
}

// The server echoed the presence: from then on it lists this place with its status to anyone
// who asks. A session after the first is a new sign-in for the host: it hears so, and asks for
// the user's ACL document again.
void XmppLink::OnSignedIn() {
  connecting_ = false;
  sessionBegan_ = Clock::now();
  int session = 0;
  {
    MutexLock lock(mutex_);
    session = ++sessions_;
  }
  // Up before the record says so: whoever waits for the record may send at once.
  SetState(State::kUp);
  timeline_.Add("xmpp.SignedIn", {F("jid", BoundJid()), F("session", int64_t{session}),
                                  F("mechanisms", offer_.mechanisms),
                                  F("mechanism", offer_.chosen)});
  if (session == 1) return;
  channel_->TellHost(kEventWithCode, kCodeQueryMyUid);
  if (channel_->HostIsReady()) HostReady();
}

std::string XmppLink::FailureText() const {
  if (offer_.tlsRequired) {
    return "the server requires STARTTLS; this channel speaks plain XMPP (loopback only)";
  }
  // The library's complaint comes before the end of the connection it leads to.
  if (!libraryError_.empty()) return "sign-in failed: " + libraryError_;
  if (endError_ == ECONNREFUSED) return "connection refused";
  if (endError_ != 0) return std::strerror(endError_);
  return "no connection";
}

// ---- the channel's thread: the wire ---------------------------------------------------------

void XmppLink::FlushOutbox() {
  std::vector<Outgoing> outgoing;
  {
    MutexLock lock(mutex_);
    outgoing.swap(outbox_);
  }
  for (Outgoing& item : outgoing) Send(item);
}

void XmppLink::Send(Outgoing& item) {
  if (item.stanza.empty()) {
    // Answered once the input that was there when it was asked has been read.
    lookups_.push_back(item.pending);
    return;
  }
  if (!item.id.empty()) pending_[item.id] = item.pending;
  SendNow(item.stanza);
}

void XmppLink::SendNow(const std::string& stanza) {
  if (conn_ == nullptr || !xmpp_conn_is_connected(conn_)) return;
  xmpp_send_raw(conn_, stanza.data(), stanza.size());
}

void XmppLink::PollOnce(std::optional<Clock::time_point> due) {
  int timeout = kIdlePollMs;
  if (due) {
    const auto left = std::chrono::ceil<milliseconds>(*due - Clock::now()).count();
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

void XmppLink::OnConnection(bool up, int error, bool conflict) {
  if (!up) {
    ended_ = true;
    if (error != 0) endError_ = error;
    socket_ = -1;
    // Another client took this place: signing in again would only take it back, and so on.
    if (conflict) {
      stayOut_ = true;
      timeline_.Add("xmpp.Replaced", {F("jid", fullJid_)});
    }
    return;
  }
  const char* bound = xmpp_conn_get_bound_jid(conn_);
  {
    MutexLock lock(mutex_);
    boundJid_ = bound != nullptr ? bound : fullJid_;
  }
  // As a client does: the roster first (which also makes this place one the server pushes roster
  // changes to), then the initial presence.
  SendNow("<iq type=\"get\" id=\"" + NextId("yxroster") + "\"><query xmlns=\"" +
          std::string(kNsRoster) + "\"/></iq>");
  std::string presence = "<presence>";
  if (!account_.status.empty()) presence += "<status>" + EscapeXml(account_.status) + "</status>";
  presence += "</presence>";
  SendNow(presence);
}

// While signing in: what the server offered, and the library's complaints, for the reason of a
// failed sign-in.
void XmppLink::OnLog(xmpp_log_level_t level, const char* area, const char* message) {
  if (!connecting_ || message == nullptr) return;
  const std::string_view text(message);
  // The library writes the features element without its prefix.
  constexpr std::string_view kFeatures = "RECV: <features";
  constexpr std::string_view kRefused = "connection failed, error ";
  if (level == XMPP_LEVEL_DEBUG && text.substr(0, kRefused.size()) == kRefused) {
    // The socket's error reaches the connection handler only in the library's debug log.
    const std::string_view number = text.substr(kRefused.size());
    std::from_chars(number.data(), number.data() + number.size(), endError_);
    return;
  }
  constexpr std::string_view kAuth = "SENT: <auth ";
  if (level == XMPP_LEVEL_DEBUG && text.substr(0, kAuth.size()) == kAuth) {
    constexpr std::string_view kMechanism = "mechanism=\"";
    const size_t at = text.find(kMechanism);
    const size_t end = at == std::string_view::npos ? at : text.find('"', at + kMechanism.size());
    if (end != std::string_view::npos) {
      offer_.chosen = std::string(text.substr(at + kMechanism.size(), end - at - kMechanism.size()));
    }
    return;
  }
  if (level == XMPP_LEVEL_DEBUG && text.substr(0, kFeatures.size()) == kFeatures) {
    const std::string mechanisms = MechanismsOf(text);
    if (!mechanisms.empty()) offer_.mechanisms = mechanisms;
    // A server that requires TLS says so, or offers no mechanism before it.
    const size_t tls = text.find("urn:ietf:params:xml:ns:xmpp-tls");
    offer_.tlsRequired = tls != std::string_view::npos &&
                         (mechanisms.empty() || text.find("<required", tls) != std::string_view::npos);
    return;
  }
  if (level >= XMPP_LEVEL_WARN) libraryError_ = std::string(area) + ": " + std::string(text);
}

void XmppLink::OnPresence(xmpp_stanza_t* stanza) {
  const std::string from = Attr(stanza, "from");
  const std::string type = Attr(stanza, "type");
  Place place;
  place.status = ChildText(stanza, "status");
  place.show = ChildText(stanza, "show");
  place.priority = ChildText(stanza, "priority");
  if (presences_.OnPresence(from, type, place)) {
    timeline_.Add("xmpp.Presence", {F("from", from), F("type", type.empty() ? "available" : type),
                                    F("status", place.status)});
  }
  if (connecting_ && type.empty() && SameAddress(from, BoundJid())) OnSignedIn();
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
  xmpp_stanza_t* child = FirstElement(stanza);
  const std::string ns = NamespaceOf(child);
  const bool fromServer = FromServer(from);
  std::optional<int32_t> result;
  bool taken = false;
  if (ns == kNsRoster && fromServer) {
    // The client's roster is the host's own business (RFC 6121 2.1.6: acknowledged).
    timeline_.Add("xmpp.RosterPush", {F("id", id)});
    taken = true;
  } else if (ns == kNsAcl && fromServer) {
    result = channel_->DeliverTextNow(kResultAclDocument, ElementText(child));
    taken = true;
  } else if (ns == kNsSync && fromServer) {
    result = channel_->DeliverTextNow(kResultSyncSettings, ElementText(child));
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

// The document reaches the module as type 8. A refusal is no document: the module has no way to
// hear it, so it is recorded for whoever reads the day.
void XmppLink::OnAclAnswer(xmpp_stanza_t* stanza) {
  if (Attr(stanza, "type") == "error") {
    const auto [condition, text] = ErrorOf(stanza);
    timeline_.Add("xmpp.Acl", {F("type", "error"), F("condition", condition), F("text", text)});
    return;
  }
  xmpp_stanza_t* acl = xmpp_stanza_get_child_by_ns(stanza, std::string(kNsAcl).c_str());
  if (acl == nullptr) {
    timeline_.Add("xmpp.Acl", {F("type", "result"), F("document", "none")});
    return;
  }
  const std::string document = ElementText(acl);
  timeline_.Add("xmpp.Acl", {F("type", "result"),
                             F("document", static_cast<int64_t>(document.size()))});
  channel_->DeliverTextNow(kResultAclDocument, document);
}

// Every <resource jid label a b/> of the service's answer becomes one item; an error answer
// lists none, which wakes the waiting lookup at once.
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

// One item per place the contact's presences name, best first: its full JID, its status as the
// label, its show and priority as textA and textB.
void XmppLink::AnswerFromPresences(const Pending& pending) {
  std::vector<ResourceItem> items;
  for (const Place& place : presences_.PlacesOf(yxplatform::WideToUtf8(pending.target))) {
    items.push_back(ResourceItem{Utf8ToAnsi(place.fullJid), place.status, Utf8ToAnsi(place.show),
                                 Utf8ToAnsi(place.priority)});
  }
  channel_->DeliverResourceAnswerNow(yxplatform::WideToAnsi(pending.target), items);
}

// Nothing pending can be answered once its session is gone: each query gets an error from its
// recipient and each resource lookup an empty list, so nobody waits for a stanza that cannot
// come, and nothing of the old session waits for an answer in the new one.
void XmppLink::EndPending(const std::string& id, const Pending& pending) {
  if (pending.kind == Pending::Kind::kQuery && !id.empty()) {
    channel_->DeliverTextNow(kResultIqResult, ConnectionLostAnswer(id, pending.to));
  } else if (pending.kind == Pending::Kind::kResources) {
    channel_->DeliverResourceAnswerNow(yxplatform::WideToAnsi(pending.target), {});
  }
}

void XmppLink::EndPendingWork(std::vector<Outgoing> unsent) {
  std::map<std::string, Pending, std::less<>> ended;
  ended.swap(pending_);
  for (const auto& [id, pending] : ended) EndPending(id, pending);
  for (const Outgoing& item : unsent) EndPending(item.id, item.pending);
  std::vector<Pending> lookups;
  lookups.swap(lookups_);
  for (const Pending& lookup : lookups) EndPending("", lookup);
}

std::string XmppLink::Text(xmpp_stanza_t* stanza) {
  RestoreXmlLang(stanza);
  char* buffer = nullptr;
  size_t length = 0;
  if (xmpp_stanza_to_text(stanza, &buffer, &length) != XMPP_EOK || buffer == nullptr) return {};
  std::string text(buffer, length);
  xmpp_free(ctx_, buffer);
  return WithClientNamespace(std::move(text));
}

// The server's own IQs carry no 'from', or its domain, or the account's bare JID, in whatever
// letter case the server writes them.
bool XmppLink::FromServer(const std::string& from) const {
  return from.empty() || SameAddress(from, domain_) || SameAddress(from, account_.jid);
}

bool XmppLink::FromRecipient(const std::string& from, const std::string& to) const {
  if (to.empty() || SameAddress(to, domain_) || SameAddress(to, account_.jid)) {
    return FromServer(from);
  }
  return SameAddress(from, to);
}

std::unique_ptr<ChannelLink> MakeXmppLink(const XmppAccount& account, Timeline& timeline) {
  return std::make_unique<XmppLink>(account, timeline);
}

}  // namespace yxharness
