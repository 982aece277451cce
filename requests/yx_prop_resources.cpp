// (placeholder until the resource lookup lands)
#include "plugin/yx_prop.h"

// Gives fixed answers without any lookup: both queries return -1 and leave the output buffer
// untouched, no contact record is made, and SplitJid needs a non-null target.
int32_t CYXProp::GetContactResource(const char16_t*, char16_t*) { return -1; }
int32_t CYXProp::LookupResource(const char16_t*, char16_t*) { return -1; }
std::shared_ptr<ContactResources> CYXProp::FindOrCreateContact(const char16_t*, bool* existed) {
  if (existed) *existed = false;
  return nullptr;
}
int32_t CYXProp::OnResourceAnswer(const char*, void*) { return 0; }
void CYXProp::ClearContacts() {}
void CYXProp::SplitJid(const char16_t*, JidParts* parts) { *parts = JidParts{}; }
