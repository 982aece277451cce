// (placeholder until the token registry lands)
#include "tasks/token_registry.h"

int32_t CYXTokenRegistry::IssueAccessToken(const char*, const char*, std::string*) { return -1; }
int32_t CYXTokenRegistry::CheckAccessToken(const char*, const char*, const std::string*) {
  return -4;
}
void CYXTokenRegistry::RevokeAccessToken(const char*, const char*) {}
