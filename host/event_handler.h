// A receiver of host events. The host calls OnEvent on a thread of its own, from AddHandler until
// RemoveHandler returns.
#pragma once

#include <cstdint>

namespace IAPP_interface {

class IEventHandler {
 public:
  virtual int32_t OnEvent(int32_t eventId, int32_t param1, int32_t param2) = 0;

 protected:
  ~IEventHandler() = default;
};

}  // namespace IAPP_interface
