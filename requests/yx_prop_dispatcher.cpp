// (placeholder until the dispatcher lands) Routes the query channel's results by type.
#include "plugin/yx_prop.h"

int32_t CYXProp::OnQueryInfo(int32_t, const char* text, int32_t type, void* payload) {
  switch (type) {
    case kResultResourceList: return OnResourceAnswer(text, payload);
    case kResultAclDocument: return OnAclDocument(payload);
    case kResultSyncSettings: return OnSyncSettings(payload);
    case kResultIqResult: return OnIqResult(payload);
    case kResultIqSet: return OnIqSet(payload);
    default: return 0;
  }
}
int32_t CYXProp::OnAclDocument(void*) { return 0; }
int32_t CYXProp::OnSyncSettings(void*) { return 0; }
int32_t CYXProp::OnIqResult(void*) { return -1; }
int32_t CYXProp::OnIqSet(void*) { return -1; }
