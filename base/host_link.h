// The module's line to the host: the newest core given to Dll_Startup, and what the subsystems
// ask of it (an interface by name, an event fired or sent). One lives in the
// module state; the service and its subsystems are handed it, so nothing reads a global to reach
// the host.
//
// Any thread. The core is set by Dll_Startup and cleared by Dll_Shutdown, which the host never
// runs at the same time as an operation; an atomic keeps the reads well-defined without a lock.
// Every operation with no core does nothing (and reports nothing found). No lock is held while the
// host is called.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/boundary_guard.h"
#include "host/app_core.h"

namespace yxprop {

class HostLink {
 public:
  HostLink() = default;
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;

  // The core of the moment; null before the first startup with one and after shutdown.
  IAPP_interface::IAppCore* Core() const { return core_.load(); }
  void SetCore(IAPP_interface::IAppCore* core) { core_.store(core); }

  // The host's interface registered under `name`, or null.
  template <typename Interface>
  Interface* Find(const char16_t* name) const {
    IAPP_interface::IAppCore* const core = Core();
    if (core == nullptr) return nullptr;
    void* found = nullptr;
    core->GetInterface(name, &found);
    return static_cast<Interface*>(found);
  }

  // FireEvent(eventId, 0, 0, 0). What a receiver throws passes through to the caller.
  void Fire(int32_t eventId) const {
    if (IAPP_interface::IAppCore* core = Core()) core->FireEvent(eventId, 0, 0, 0);
  }
  // Fire, with whatever a receiver throws ending here: for a caller that has more to do.
  void FireGuarded(int32_t eventId) const noexcept {
    GuardBoundary(0, [&] {
      Fire(eventId);
      return 0;
    });
  }
  // SendEvent(eventId, param1, param2, 1).
  void Send(int32_t eventId, intptr_t param1, intptr_t param2) const {
    if (IAPP_interface::IAppCore* core = Core()) core->SendEvent(eventId, param1, param2, 1);
  }

 private:
  std::atomic<IAPP_interface::IAppCore*> core_{nullptr};
};

}  // namespace yxprop
