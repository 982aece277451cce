// Linked into programs only (the build requires the symbol of executables that link the test
// variant of the platform layer): a DLL that exported it would own a block that ends with it.
#include "platform/win32/process_state_owner.h"

extern "C" __declspec(dllexport) yxplatform::ProcessStateBlock* yx_platform_process_state() {
  // Zero-filled before any code of the process runs; lives as long as the program.
  static yxplatform::ProcessStateBlock block;
  return &block;
}
