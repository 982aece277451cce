// The module's two exported functions and its module-wide state. Startup builds the one service
// and binds it to the host; shutdown unbinds it, stops every thread it started and destroys it,
// in the reverse order. Both always return 0: a failure leaves the service running with less.
//
// Every binding a startup makes (a registration, a subscription) is noted with the core it was
// made through, and shutdown takes back each one, newest first, through that core: after
// Dll_Shutdown the host holds no pointer into the module, whatever startups came before, and the
// module none into the host (its core is forgotten too). A startup with a null core binds nothing
// and does not make a running module forget its core.
//
// Each step of the shutdown runs on its own, whatever an earlier one met: a host call that throws
// ends its own step, and the module's threads are stopped and its objects freed all the same.
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "host/app_core.h"
#include "host/event_manager.h"
#include "host/query_info.h"
#include "platform/export.h"
#include "plugin/boundary_guard.h"
#include "plugin/module_state.h"
#include "plugin/yx_prop.h"

namespace {

constexpr char16_t kServiceName[] = u"prop_interface";
constexpr char16_t kEventManagerName[] = u"core_eventmagr";
constexpr int32_t kHandlerKind = 3;

// The host's event manager, or null when the host has none.
IAPP_interface::IEventManager* FindEventManager(IAPP_interface::IAppCore* core) {
  void* found = nullptr;
  if (core->GetInterface(kEventManagerName, &found) != 0) return nullptr;
  return static_cast<IAPP_interface::IEventManager*>(found);
}

// Builds the service and starts what it runs before the host knows it: the query channel and
// the task worker. Null when the service cannot be allocated.
CYXProp* BuildService() {
  CYXProp* service = nullptr;
  try {
    service = new CYXProp();
  } catch (const std::bad_alloc&) {
    // No service: startup returns 0 and the host finds nothing under the name.
    return nullptr;
  }
  Module().service.store(service);
  // A host whose factory throws leaves the service without a channel, as one that yields null.
  service->SetQueryChannel(GuardBoundary(static_cast<IQueryInfo*>(nullptr),
                                         [service] { return CreateQueryInfo(service); }));
  service->TaskManager().Start();
  return service;
}

// The binding is noted before it is made, so that one made is always taken back; when it
// cannot be noted the service is not bound through this core at all.
void BindToHost(IAPP_interface::IAppCore* core, CYXProp* service) {
  std::vector<HostBinding>& bindings = Module().bindings;
  try {
    bindings.reserve(bindings.size() + 1);
  } catch (const std::bad_alloc&) {
    return;
  }
  const int32_t registration = core->RegisterService(kServiceName, static_cast<IYXProp*>(service));
  bindings.push_back(HostBinding{core, registration});
  Module().registration.store(registration);
  if (IAPP_interface::IEventManager* events = FindEventManager(core)) {
    events->AddHandler(kHandlerKind, static_cast<IAPP_interface::IEventHandler*>(service));
  }
}

// One step of the shutdown: whatever it throws ends here, and the next step runs.
template <typename Step>
void RunStep(Step&& step) noexcept {
  GuardBoundary(0, [&] {
    step();
    return 0;
  });
}

// Newest first, as a stack of startups is undone. The unsubscription and the unregistration are
// steps of their own: one that throws does not keep the other from being made.
void UnbindAll(CYXProp* service) {
  std::vector<HostBinding>& bindings = Module().bindings;
  while (!bindings.empty()) {
    const HostBinding binding = bindings.back();
    bindings.pop_back();
    RunStep([&] {
      if (IAPP_interface::IEventManager* events = FindEventManager(binding.core)) {
        events->RemoveHandler(service != nullptr
                                  ? static_cast<IAPP_interface::IEventHandler*>(service)
                                  : nullptr);
      }
    });
    RunStep([&] { binding.core->UnregisterService(binding.registration); });
  }
}

// Every ACL refresh thread, and the thread of a put-off knowledge-base answer, is joined before
// anything they use is torn down; a run asked for from now on is refused. Then the task manager (worker, tasks, event), the contacts, the channel,
// and last the object, which goes whatever the host's DestroyQueryInfo did.
void DestroyService(CYXProp* service) {
  RunStep([service] { service->AclRefreshThreads().CloseAndJoin(); });
  RunStep([service] { service->KnowledgeBaseThreads().CloseAndJoin(); });
  RunStep([service] { service->TaskManager().Stop(); });
  RunStep([service] { service->ClearContacts(); });
  if (IQueryInfo* channel = service->QueryChannel()) {
    RunStep([channel] { DestroyQueryInfo(channel); });
    service->SetQueryChannel(nullptr);
  }
  delete service;
  Module().service.store(nullptr);
}

}  // namespace

ModuleState& Module() {
  static ModuleState state;
  return state;
}

extern "C" YX_SHARED_EXPORT int32_t Dll_Startup(
    IAPP_interface::IAppCore* core) {
  return GuardBoundary(0, [&] {
    if (core != nullptr) Module().core.store(core);
    CYXProp* service = Service();
    if (service == nullptr) service = BuildService();
    if (core == nullptr || service == nullptr) return 0;
    BindToHost(core, service);
    return 0;
  });
}

// Takes no guard of its own around the whole: each step guards itself, so none is skipped.
extern "C" YX_SHARED_EXPORT int32_t Dll_Shutdown() {
  UnbindAll(Service());
  if (CYXProp* service = Service()) DestroyService(service);
  Module().registration.store(0);
  Module().core.store(nullptr);
  return 0;
}
