// The service's IQ task and access token operations: each forwards to its member.
#include "plugin/yx_prop.h"

int32_t CYXProp::CreateIQTaskBody(IYXIQTask** task) { return taskManager_.CreateTask(task); }

int32_t CYXProp::IssueAccessTokenBody(const char* user, const char* holder, std::string* token) {
  return tokenRegistry_.IssueAccessToken(user, holder, token);
}

int32_t CYXProp::CheckAccessTokenBody(const char* user, const char* holder, const std::string* token) {
  return tokenRegistry_.CheckAccessToken(user, holder, token);
}

int32_t CYXProp::RevokeAccessTokenBody(const char* user, const char* holder) {
  tokenRegistry_.RevokeAccessToken(user, holder);
  return 0;
}
