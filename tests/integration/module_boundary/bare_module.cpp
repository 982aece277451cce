// A module that does nothing but exist: the two entry points, built with the compiler, run-time
// and flags of the real one. What loading and unloading it leaves in the process is the run-time's
// share (tests/integration/module_boundary/load_cycles_test.cpp compares the module with it).
#include <cstdint>
#include <string>

#include "host/app_core.h"
#include "platform/export.h"

namespace {

// Some C++ that the run-time must support (an object with a destructor, what may throw), as
// every real module has.
int Nothing() {
  static const std::string nothing("nothing");
  return nothing.empty() ? 1 : 0;
}

}  // namespace

extern "C" YX_SHARED_EXPORT int32_t Dll_Startup(IAPP_interface::IAppCore*) { return Nothing(); }
extern "C" YX_SHARED_EXPORT int32_t Dll_Shutdown() { return Nothing(); }
