/*
 * Makes query channels for the module and owns them until the set itself is destroyed. Destroy
 * only closes a channel and leaves it in the list, so pointers to it stay valid and a repeated
 * Destroy can be recognised. The mutex guards the list and the settings for new channels, and is
 * released before a channel is closed or a sign-in is awaited.
 */
#include "harness/channel_set.h"

#include <new>

namespace yxharness {

ChannelSet::ChannelSet(ServerRules& server, Timeline& timeline, PointerLabels& labels)
    : server_(server), timeline_(timeline), labels_(labels) {}

ChannelSet::~ChannelSet() {
  std::vector<std::unique_ptr<QueryChannel>> channels;
  {
    MutexLock lock(mutex_);
    // Taking the list out lets Close run without the mutex; the channels are freed only after the
    // last of them is closed.
    channels.swap(channels_);
  }
  for (const auto& channel : channels) channel->Close();
}

void ChannelSet::CloseAll() {
  std::vector<QueryChannel*> channels;
  {
    MutexLock lock(mutex_);
    // Plain pointers remain good after the unlock, since only the destructor takes channels off
    // the list.
    for (const auto& channel : channels_) channels.push_back(channel.get());
  }
  for (QueryChannel* channel : channels) channel->Close();
}

namespace {

// How long CreateQueryInfo waits for the sign-in of a linked channel (it takes milliseconds on
// loopback; a server that is down refuses at once; the link gives up after 10 s itself).
constexpr std::chrono::seconds kSignInWait{15};

}  // namespace

void ChannelSet::UseXmppServer(std::optional<XmppAccount> account) {
  MutexLock lock(mutex_);
  // Applies to channels created from now on; Create works with its own copy of the account.
  xmppAccount_ = std::move(account);
}

void ChannelSet::SetHostEvents(HostEventSink hostEvents) {
  MutexLock lock(mutex_);
  hostEvents_ = std::move(hostEvents);
}

std::optional<XmppAccount> ChannelSet::XmppServer() const {
  MutexLock lock(mutex_);
  return xmppAccount_;
}

IQueryInfo* ChannelSet::Create(IIQueryInfoEvent* sink) {
  // Records the refused creation and returns null; a null `reason` leaves that field out.
  const auto refuse = [&](const char* reason) -> IQueryInfo* {
    std::vector<Field> fields{F("sink", labels_.Label(sink)), NullField("channel"),
                              F("result", "null")};
    if (reason != nullptr) fields.push_back(F("reason", reason));
    timeline_.Add("channel.Create", std::move(fields));
    return nullptr;
  };
  if (server_.ChannelUnavailable() || sink == nullptr) return refuse(nullptr);
  const std::optional<XmppAccount> account = XmppServer();
  std::unique_ptr<ChannelLink> link;
  if (account) {
    link = MakeXmppLink(*account, timeline_);
    if (!link) return refuse("no XMPP client in this build");
  }
  // Taken before the move below empties `link`. The channel owns the link from then on, and this
  // pointer serves for the wait.
  ChannelLink* const linked = link.get();
  QueryChannel* made = nullptr;
  try {
    MutexLock lock(mutex_);
    // Numbers follow the list's length, which works because entries are never removed: with two
    // channels listed, closed or not, the next is 3.
    const int number = static_cast<int>(channels_.size()) + 1;
    channels_.push_back(std::make_unique<QueryChannel>(
        number, sink, server_, timeline_, labels_, std::move(link),
        linked != nullptr ? hostEvents_ : HostEventSink()));
    made = channels_.back().get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // A server that is down or refuses the account leaves the module without a channel; the
  // closed channel is kept like every other.
  if (linked != nullptr && !linked->WaitUntilUp(kSignInWait)) {
    made->Close();
    // An empty reason after a failed wait means the link had not given up yet, so the time ran
    // out. The string is a local so that c_str() lasts through the call.
    const std::string reason = linked->FailureReason();
    return refuse(reason.empty() ? "no sign-in in time" : reason.c_str());
  }
  timeline_.Add("channel.Create",
                {F("sink", labels_.Label(sink)), F("channel", int64_t{made->Number()})});
  return made;
}

void ChannelSet::Destroy(IQueryInfo* channel) {
  QueryChannel* found = nullptr;
  {
    MutexLock lock(mutex_);
    for (const auto& candidate : channels_) {
      // The pointer is compared with the list and not followed, so an unknown or null one ends as
      // a record.
      if (candidate.get() == channel) found = candidate.get();
    }
  }
  if (found == nullptr) {
    timeline_.Add("channel.Destroy",
                  {F("channel", "unknown"), F("pointer", labels_.Label(channel))});
    return;
  }
  // Read before Close, which would hide whether this is a repeated Destroy.
  const bool wasOpen = found->IsOpen();
  found->Close();
  std::vector<Field> fields{F("channel", int64_t{found->Number()})};
  if (!wasOpen) fields.push_back(F("again", "yes"));
  timeline_.Add("channel.Destroy", std::move(fields));
}

QueryChannel* ChannelSet::Current() const {
  MutexLock lock(mutex_);
  // With channels 1 and 2 open, destroying 2 makes this return 1, while Newest still returns 2.
  for (auto it = channels_.rbegin(); it != channels_.rend(); ++it) {
    if ((*it)->IsOpen()) return it->get();
  }
  return nullptr;
}

QueryChannel* ChannelSet::Newest() const {
  MutexLock lock(mutex_);
  return channels_.empty() ? nullptr : channels_.back().get();
}

size_t ChannelSet::CreatedCount() const {
  MutexLock lock(mutex_);
  // Counts closed channels too, including those whose sign-in failed.
  return channels_.size();
}

size_t ChannelSet::OpenCount() const {
  MutexLock lock(mutex_);
  size_t open = 0;
  for (const auto& channel : channels_) open += channel->IsOpen() ? 1 : 0;
  return open;
}

}  // namespace yxharness
