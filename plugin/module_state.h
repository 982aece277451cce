// The module-wide state: the host core, the one service, its registration number, and every
// binding to the host that the startups made.
//
// Written only by Dll_Startup and Dll_Shutdown, which the host never runs at the same time as each
// other or as an operation of the service; read from every thread. Atomics keep those reads
// well-defined without a lock; the bindings are touched by the entry points alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "host/app_core.h"

class CYXProp;

// What one startup with a core gave the host: the service registered under a number, and
// perhaps the handler subscribed. Shutdown takes each back through the same core.
struct HostBinding {
  IAPP_interface::IAppCore* core = nullptr;
  int32_t registration = 0;
};

struct ModuleState {
  // The newest core given to Dll_Startup (a null one does not replace it); null again once
  // Dll_Shutdown returned, so that nothing of the host is reached after it.
  std::atomic<IAPP_interface::IAppCore*> core{nullptr};
  std::atomic<CYXProp*> service{nullptr};
  // The newest registration number.
  std::atomic<int32_t> registration{0};
  // In the order they were made; emptied by Dll_Shutdown as it takes them back.
  std::vector<HostBinding> bindings;
};

ModuleState& Module();

// Shorthands for the two pointers every subsystem reads.
inline IAPP_interface::IAppCore* HostCore() { return Module().core.load(); }
inline CYXProp* Service() { return Module().service.load(); }
