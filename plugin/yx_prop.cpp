// Construction and destruction of the service, and the two operations that belong to no
// subsystem: Reserved and SendKind23Query.
#include "plugin/yx_prop.h"

#include "host/query_info.h"
#include "host/result_codes.h"
#include "host/rvn_function.h"
#include "plugin/module_state.h"

namespace {

constexpr int32_t kPredefinedRequestKind = 23;
constexpr char kIqGet[] = "get";

}  // namespace

// The members are built in declaration order, and nothing else happens: the channel and the
// worker are started by Dll_Startup. The task manager sends through this service's channel.
CYXProp::CYXProp() : taskManager_(*this) {}

// The contact records go first; the members then go in reverse order of declaration.
CYXProp::~CYXProp() { ClearContacts(); }

int32_t CYXProp::ReservedBody(intptr_t /*argument*/) { return 0; }

int32_t CYXProp::SendKind23QueryBody() {
  IQueryInfo* channel = QueryChannel();
  if (channel == nullptr) return kFailed;
  // The id of the request is not kept.
  char id[kQueryIdSize] = {};
  return channel->SendKindQuery(kPredefinedRequestKind, kIqGet, nullptr, nullptr, nullptr, nullptr,
                                id);
}

void CYXProp::SignedInUser(std::u16string* id) const {
  id->clear();
  RVNFunction::QueryMyUID(HostCore(), *id);
}
