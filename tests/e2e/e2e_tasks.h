// Helpers of the end-to-end tests for IQ tasks and lookups sent through the module's service.
#pragma once

#include <string>

#include "harness/doubles/recording_listener.h"
#include "harness/harness.h"
#include "platform/code_page.h"
#include "yxprop/iyxprop.h"

namespace e2e {

// A task of the service to `to` with a `type` query in `xmlns`, sent; null when it could not be
// made. `id` receives the IQ id the channel handed out.
inline IYXIQTask* SendTask(yxharness::Harness& h, IIQTaskEvent* listener, const std::string& to,
                           const std::string& xmlns, std::string* id = nullptr,
                           const char* type = "get") {
  IYXIQTask* task = nullptr;
  if (h.Service()->CreateIQTask(&task) != 0 || task == nullptr) return nullptr;
  task->SetListener(listener);
  task->SetTo(to.c_str());
  const StringMap none;
  task->SetQuery(type, xmlns.c_str(), &none, &none);
  if (task->Send() != 0) {
    task->Finish();
    return nullptr;
  }
  if (id != nullptr) *id = h.Channel()->Calls().back().assignedId;
  return task;
}

// GetContactResource of `jid`; the name found in `name`.
inline int32_t ContactResource(yxharness::Harness& h, const std::string& jid, std::string* name) {
  char16_t out[1024] = {};
  const std::u16string wide = yxplatform::Utf8ToWide(jid);
  const int32_t result = h.Service()->GetContactResource(wide.c_str(), out);
  *name = yxplatform::WideToUtf8(out);
  return result;
}

}  // namespace e2e
