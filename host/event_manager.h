// The host's event manager, found as "core_eventmagr". Owned by the host.
#pragma once

#include <cstdint>

#include "host/event_handler.h"

namespace IAPP_interface {

class IEventManager {
 public:
  // From its return on, `handler` receives host events. The module passes kind 3.
  virtual int32_t AddHandler(int32_t kind, IEventHandler* handler) = 0;
  // After its return, `handler` is never called again.
  virtual int32_t RemoveHandler(IEventHandler* handler) = 0;

 protected:
  ~IEventManager() = default;
};

}  // namespace IAPP_interface
