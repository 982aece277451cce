// Runs the installed module in the installed harness as another module's test would: the
// service is registered, answers a token round trip and a knowledge-base query, and shuts down.
#include <cstdio>
#include <string>

#include "harness/harness.h"
#include "yxprop/iyxprop.h"

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "consumer: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  yxharness::Harness harness;
  if (!harness.Load(YXPROP_MODULE)) return Fail(harness.LoadError().c_str());
  if (harness.Startup() != 0) return Fail("Dll_Startup did not return 0");
  IYXProp* service = harness.Service();
  if (service == nullptr) return Fail("no \"prop_interface\" service");

  std::string token;
  if (service->IssueAccessToken("alice@example.com", "consumer", &token) != 0 ||
      token.size() != 32) {
    return Fail("IssueAccessToken gave no 32-character token");
  }
  if (service->CheckAccessToken("alice@example.com", "consumer", &token) != 0) {
    return Fail("CheckAccessToken refused the token just issued");
  }
  if (service->QueryKnowledgeBase() != 0) return Fail("QueryKnowledgeBase was not sent");
  if (harness.Records().CountKind("channel.SendQuery") != 1) {
    return Fail("the channel did not see the knowledge-base query");
  }
  if (harness.Shutdown() != 0) return Fail("Dll_Shutdown did not return 0");
  std::puts("consumer: ok");
  return 0;
}
