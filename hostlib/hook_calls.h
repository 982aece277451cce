// What the host library's own functions ask of the hooks the host application set: writing a
// log line, telling the observer of a host call, making and ending a query channel. Each copies
// the hook under the hooks' lock and calls it after releasing it, so hooks may run on many
// threads at once and may call back into the library.
//
// Any thread. Internal to the host library.
#pragma once

#include <string_view>

#include "host/query_info.h"

namespace yxhost {

// Hands one line to the log sink, or writes it to standard error (UTF-8) when none is set.
// False when memory ran out and the line was dropped.
bool EmitLogLine(std::string_view source, std::u16string_view line) noexcept;
// Tells the host call observer, when one is set, that `call` was made.
void NotifyHostCall(std::string_view call) noexcept;
// The channel the factory makes for `sink`; null when no factory is set or it gives none.
IQueryInfo* MakeQueryChannel(IIQueryInfoEvent* sink) noexcept;
// Hands `channel` to the destroyer, when one is set.
void EndQueryChannel(IQueryInfo* channel) noexcept;

}  // namespace yxhost
