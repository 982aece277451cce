// The composition of the service: each subsystem is handed what it uses, in declaration order.
#include "plugin/yx_prop.h"

#include "plugin/module_state.h"

// Nothing else happens here: the channel and the worker are started by Dll_Startup.
CYXProp::CYXProp(const yxprop::HostLink& host)
    : host_(host),
      channel_(host_),
      resources_(host_),
      taskManager_(channel_),
      aclRefresh_(aclStore_, host_),
      queries_(aclStore_),
      requests_(channel_, host_),
      router_(yxprop::QueryResultRouter::Routes{resources_, aclStore_, aclRefresh_, taskManager_,
                                                channel_, host_}) {}

CYXProp::CYXProp() : CYXProp(yxprop::Module().host) {}

// The contact records go first; the members then go in reverse order of declaration.
CYXProp::~CYXProp() { ClearContacts(); }
