#include "harness/channel_set.h"

#include <new>

namespace yxharness {

ChannelSet::ChannelSet(ServerRules& server, Timeline& timeline, PointerLabels& labels)
    : server_(server), timeline_(timeline), labels_(labels) {}

ChannelSet::~ChannelSet() {
  std::vector<std::unique_ptr<QueryChannel>> channels;
  {
    MutexLock lock(mutex_);
    channels.swap(channels_);
  }
  for (const auto& channel : channels) channel->Close();
}

IQueryInfo* ChannelSet::Create(IIQueryInfoEvent* sink) {
  if (server_.ChannelUnavailable() || sink == nullptr) {
    timeline_.Add("channel.Create",
                  {F("sink", labels_.Label(sink)), NullField("channel"), F("result", "null")});
    return nullptr;
  }
  QueryChannel* made = nullptr;
  try {
    MutexLock lock(mutex_);
    const int number = static_cast<int>(channels_.size()) + 1;
    channels_.push_back(std::make_unique<QueryChannel>(number, sink, server_, timeline_, labels_));
    made = channels_.back().get();
  } catch (const std::bad_alloc&) {
    return nullptr;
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
      if (candidate.get() == channel) found = candidate.get();
    }
  }
  if (found == nullptr) {
    timeline_.Add("channel.Destroy",
                  {F("channel", "unknown"), F("pointer", labels_.Label(channel))});
    return;
  }
  const bool wasOpen = found->IsOpen();
  found->Close();
  std::vector<Field> fields{F("channel", int64_t{found->Number()})};
  if (!wasOpen) fields.push_back(F("again", "yes"));
  timeline_.Add("channel.Destroy", std::move(fields));
}

QueryChannel* ChannelSet::Current() const {
  MutexLock lock(mutex_);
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
  return channels_.size();
}

size_t ChannelSet::OpenCount() const {
  MutexLock lock(mutex_);
  size_t open = 0;
  for (const auto& channel : channels_) open += channel->IsOpen() ? 1 : 0;
  return open;
}

}  // namespace yxharness
