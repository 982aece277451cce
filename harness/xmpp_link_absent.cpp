// Builds without libstrophe (the Windows build, a machine without libstrophe-dev) have no link
// to a real server: a harness asked for one makes no channel.
#include "harness/channel_link.h"

namespace yxharness {

std::unique_ptr<ChannelLink> MakeXmppLink(const XmppAccount&, Timeline&) { return nullptr; }

}  // namespace yxharness
