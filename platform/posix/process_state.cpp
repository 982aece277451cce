#include "platform/process_state.h"

namespace yxplatform {

// One shared library per process: its own static is the process's block. Zero-initialised
// before any code runs, as the shared block of the other backend is.
ProcessStateBlock& ProcessState() {
  static ProcessStateBlock block;
  return block;
}

}  // namespace yxplatform
