// The name a record on the timeline gives the thread that made it: what the host application
// called the thread ("main", "channel", a host thread of a script), else the role the platform
// layer started it in ("worker", "refresh"), else "host".
//
// Any thread; a name is the calling thread's own, and is cut to 63 bytes.
#pragma once

#include <string>
#include <string_view>

namespace yxharness {

void NameThisThread(std::string_view name);
std::string ThisThreadName();

}  // namespace yxharness
