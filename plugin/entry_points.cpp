// The module's two exported functions and its module-wide state. Startup builds the one service
// and binds it to the host; shutdown unbinds it, stops every thread it started and destroys it,
// in the reverse order. Both always return 0: a failure leaves the service running with less.
//
// Every binding a startup makes (a registration, a subscription) is noted with the core it was
// made through, and shutdown takes back each one, newest first, through that core: after
// Dll_Shutdown the host holds no pointer into the module, whatever startups came before. A
// startup with a null core binds nothing and does not make the module forget its core.
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "host/app_core.h"
#include "host/event_manager.h"
#include "host/query_info.h"
#include "platform/export.h"
#include "platform/manual_reset_event.h"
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
  service->SetQueryChannel(CreateQueryInfo(service));
  CYXIQTaskManager& tasks = service->TaskManager();
  // Without an event the manager runs in its reduced mode.
  tasks.SetWakeEvent(yxplatform::ManualResetEvent::Create(false));
  if (yxplatform::ManualResetEvent* wake = tasks.WakeEvent()) wake->Reset();
  tasks.CreateBaseThread();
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

void UnbindFromHost(const HostBinding& binding, CYXProp* service) {
  if (IAPP_interface::IEventManager* events = FindEventManager(binding.core)) {
    events->RemoveHandler(service != nullptr ? static_cast<IAPP_interface::IEventHandler*>(service)
                                             : nullptr);
  }
  binding.core->UnregisterService(binding.registration);
}

// Newest first, as a stack of startups is undone.
void UnbindAll(CYXProp* service) {
  std::vector<HostBinding>& bindings = Module().bindings;
  while (!bindings.empty()) {
    const HostBinding binding = bindings.back();
    bindings.pop_back();
    UnbindFromHost(binding, service);
  }
}

// Every ACL refresh thread is joined before anything they use is torn down; a refresh started
// from now on is refused. Then the worker, its tasks and event, the contacts, the channel, and
// last the object.
void DestroyService(CYXProp* service) {
  service->AclRefreshThreads().CloseAndJoin();
  CYXIQTaskManager& tasks = service->TaskManager();
  tasks.running.store(0);
  if (yxplatform::ManualResetEvent* wake = tasks.WakeEvent()) wake->Set();
  tasks.DestroyBaseThread();
  tasks.ClearTasks();
  if (tasks.WakeEvent() != nullptr) tasks.CloseWakeEvent();
  service->ClearContacts();
  if (IQueryInfo* channel = service->QueryChannel()) {
    DestroyQueryInfo(channel);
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

extern "C" YX_SHARED_EXPORT int32_t Dll_Shutdown() {
  return GuardBoundary(0, [&] {
    UnbindAll(Service());
    if (CYXProp* service = Service()) DestroyService(service);
    return 0;
  });
}
