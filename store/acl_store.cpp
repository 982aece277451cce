#include "store/acl_store.h"

CYXAclStore::CYXAclStore() = default;
int32_t CYXAclStore::SetXmlText(const char16_t*) { return 1; }
void CYXAclStore::ClearStore() {}
bool CYXAclStore::QueryCorpValue(const char16_t*, std::u16string&) { return false; }
bool CYXAclStore::QueryAclValue(const char16_t*, std::u16string&) { return false; }
bool CYXAclStore::FindNode(const char16_t*, CYXProperty**) { return false; }
bool CYXAclStore::EnsureAddonsNode(CYXProperty**) { return false; }
