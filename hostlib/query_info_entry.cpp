// The query channel's entry points of the host module XMPPCore: the host application decides,
// through its factory hook, which channel a module gets.
#include "host/query_info.h"

#include "hostlib/hook_calls.h"

IQueryInfo* CreateQueryInfo(IIQueryInfoEvent* sink) { return yxhost::MakeQueryChannel(sink); }

void DestroyQueryInfo(IQueryInfo* channel) { yxhost::EndQueryChannel(channel); }
