// OnQueryInfo with the text payloads of result types 8, 22, 24 and 25, as the channel delivers
// them, on a fresh service with queued tasks. After the delivery the worker makes its pass, the
// refresh of an ACL document runs to its end, and the service's queries read what was stored.
//
// Input: the first byte chooses the type (its value modulo 4: 8, 22, 24, 25); the rest is the
// payload, handed over zero-terminated as the channel does.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_host.h"
#include "host/yx_property.h"

namespace {

constexpr int32_t kTypes[] = {8, 22, 24, 25};

size_t WalkNode(const CYXProperty& node) {
  size_t seen = node.StrValueCount();
  for (size_t i = 0; i < node.SubPropertyCount(); ++i) seen += WalkNode(*node.SubPropertyAt(i));
  return seen;
}

void ReadBack(CYXProp& service) {
  char16_t buffer[64];
  for (const char16_t* key : {u"interval_time", u"sn", u"x"}) {
    const int32_t acl = service.GetAclValue(0, key, buffer, 64);
    const int32_t corp = service.GetCorpValue(0, key, buffer, 64);
    if (acl < -10 || corp < -10) __builtin_trap();
  }
  for (const char16_t* path : {u"addons/kbs", u"acl", u"corp", u""}) {
    CYXProperty* node = nullptr;
    if (service.GetPropNode(path, &node) == 0 && node != nullptr) (void)WalkNode(*node);
    node = nullptr;
    if (service.GetPropList(path, &node) == 0 && node != nullptr) (void)WalkNode(*node);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int32_t type = kTypes[data[0] % 4];
  std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);
  yxfuzz::FuzzService fuzz;
  CYXProp& service = fuzz.Service();
  const int32_t result = service.OnQueryInfo(0, nullptr, type, payload.data());
  if ((type == 8 || type == 22) && result != 0) __builtin_trap();
  if ((type == 24 || type == 25) && result != 1 && result != -1) __builtin_trap();
  fuzz.RunWorkerPass();
  if (type == 8) {
    // Let the refresh finish, then run one more on the saved document.
    service.Refresh().CloseAndJoinRefreshes();
    service.Refresh().RunAclUpdate();
  }
  ReadBack(service);
  return 0;
}
