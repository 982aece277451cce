// The module-wide state: the host core, the one service and its registration number.
//
// Written only by Dll_Startup and Dll_Shutdown, which the host never runs at the same time as each
// other or as an operation of the service; read from every thread. Atomics keep those reads
// well-defined without a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/app_core.h"

class CYXProp;

struct ModuleState {
  std::atomic<IAPP_interface::IAppCore*> core{nullptr};
  std::atomic<CYXProp*> service{nullptr};
  std::atomic<int32_t> registration{0};
};

ModuleState& Module();

// Shorthands for the two pointers every subsystem reads.
inline IAPP_interface::IAppCore* HostCore() { return Module().core.load(); }
inline CYXProp* Service() { return Module().service.load(); }
