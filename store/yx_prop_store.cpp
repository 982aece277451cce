// (placeholder until the property store lands)
#include "plugin/yx_prop.h"

void CYXProp::RunAclUpdate() {}
uint32_t CYXProp::AclUpdateThreadProc(void* service) {
  if (service) static_cast<CYXProp*>(service)->RunAclUpdate();
  return 0;
}
bool CYXProp::StartAclUpdateThread() { return false; }
int32_t CYXProp::GetAclValue(int32_t, const char16_t*, char16_t*, int32_t) { return -10; }
int32_t CYXProp::GetCorpValue(int32_t, const char16_t*, char16_t*, int32_t) { return -10; }
int32_t CYXProp::GetPropNode(const char16_t*, CYXProperty**) { return -1; }
int32_t CYXProp::GetPropList(const char16_t*, CYXProperty**) { return -1; }
