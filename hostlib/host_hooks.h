// How the host application drives our build of the host libraries: the signed-in user's profile
// that RVNFunction reports, where log lines go, who sees the calls whose effect stays in the host
// (ACLUpdateEventNotify, ClearSyncSettings, QueryMyUID), and which query channel CreateQueryInfo
// makes.
//
// Set by the host application (the harness) while no module runs; read from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/host_api.h"
#include "host/query_info.h"

namespace yxhost {

struct HostProfile {
  std::u16string myUid;       // the signed-in user's bare id, user@domain
  std::u16string corpId;      // the organisation id; empty when unknown
  bool vip = false;
  std::u16string appVersion;  // the client's version text
  int32_t rvnMode = 0;        // what GetRVNMode reports
  int32_t queryRvnMode = 0;   // what QueryRVNMode reports
};

YX_HOST_API void SetHostProfile(const HostProfile& profile);
YX_HOST_API HostProfile GetHostProfile();
// The profile's myUid written over `out` (its room reused); false, `out` cleared, when memory ran
// out. What QueryMyUID reads for every IQ answer, without a copy of the whole profile.
YX_HOST_API bool CopyHostUid(std::u16string& out);

// Receives every log line (without line end), tagged with the function that wrote it
// ("WriteLog", "WriteLogCore", "WriteLogFormat"). Null: lines go to standard error.
using LogSink = std::function<void(std::string_view source, std::u16string_view line)>;
YX_HOST_API void SetLogSink(LogSink sink);

// Called with "ACLUpdateEventNotify", "ClearSyncSettings" or "QueryMyUID" each time the module
// calls them (QueryMyUID before it reads the profile), and with "InputFromXML" each time a
// document is loaded into a property tree.
using HostCallObserver = std::function<void(std::string_view call)>;
YX_HOST_API void SetHostCallObserver(HostCallObserver observer);

// CreateQueryInfo asks `create` for a channel (null when none is set) and DestroyQueryInfo hands
// the channel to `destroy`.
using QueryChannelFactory = std::function<IQueryInfo*(IIQueryInfoEvent* sink)>;
using QueryChannelDestroyer = std::function<void(IQueryInfo* channel)>;
YX_HOST_API void SetQueryChannelFactory(QueryChannelFactory create, QueryChannelDestroyer destroy);

}  // namespace yxhost
