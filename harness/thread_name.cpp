#include "harness/thread_name.h"

#include <utility>

#include "platform/thread_census.h"

namespace yxharness {

namespace {

thread_local std::string givenName;

}  // namespace

void NameThisThread(std::string name) { givenName = std::move(name); }

std::string ThisThreadName() {
  if (!givenName.empty()) return givenName;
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
