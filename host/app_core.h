// The host client's core, handed to Dll_Startup. Owned by the host; any thread may call it.
#pragma once

#include <cstdint>

namespace IAPP_interface {

class IAppCore {
 public:
  // Registers `object` under `name`; the number is what UnregisterService takes back.
  virtual int32_t RegisterService(const char16_t* name, void* object) = 0;
  virtual int32_t UnregisterService(int32_t registration) = 0;
  // 0 when found, the interface written through `out`; anything else when the host has none.
  virtual int32_t GetInterface(const char16_t* name, void** out) = 0;
  // Posts an event to the client. Texts passed in the parameters are valid only during the call.
  virtual int32_t SendEvent(int32_t eventId, intptr_t param1, intptr_t param2, int32_t flag) = 0;
  // Delivers an event synchronously to every subscribed handler, the caller's own included.
  virtual int32_t FireEvent(int32_t eventId, int32_t param1, int32_t param2, int32_t param3) = 0;

 protected:
  ~IAppCore() = default;
};

}  // namespace IAPP_interface
