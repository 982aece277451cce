#include "harness/thread_name.h"

#include <algorithm>
#include <cstring>

#include "platform/thread_census.h"

namespace yxharness {

namespace {

// A plain array, not a std::string: with mingw's emulated thread-local storage, a thread-local
// object's destructor runs after the storage under it was freed, so a thread-local that owns
// memory corrupts the heap when its thread ends. An array needs no destructor.
constexpr size_t kNameCapacity = 64;
constinit thread_local char givenName[kNameCapacity] = {};

}  // namespace

void NameThisThread(std::string_view name) {
  const size_t length = std::min(name.size(), kNameCapacity - 1);
  std::memcpy(givenName, name.data(), length);
  givenName[length] = '\0';
}

std::string ThisThreadName() {
  if (givenName[0] != '\0') return givenName;
  switch (yxplatform::CurrentThreadRole()) {
    case yxplatform::ThreadRole::kWorker:
      return "worker";
    case yxplatform::ThreadRole::kRefresh:
      return "refresh";
    case yxplatform::ThreadRole::kOther:
      break;
  }
  return "host";
}

}  // namespace yxharness
