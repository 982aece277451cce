// (placeholder until the token registry lands) Access tokens per user.
#pragma once

#include <cstdint>
#include <string>

class CYXTokenRegistry {
 public:
  int32_t IssueAccessToken(const char* user, const char* holder, std::string* token);
  int32_t CheckAccessToken(const char* user, const char* holder, const std::string* token);
  void RevokeAccessToken(const char* user, const char* holder);
};
