#include "platform/process_state.h"

namespace yxplatform {

namespace {

// Plain values only, constant-initialised: the allocation hook reads them from the first
// allocation of a thread on.
constinit thread_local ThreadMarks threadMarks{};

}  // namespace

// One shared library per process: its own static is the process's block. Zero-initialised
// before any code runs, as the block of the other backend is.
ProcessStateBlock& ProcessState() {
  static ProcessStateBlock block;
  return block;
}

ThreadMarks CurrentThreadMarks() { return threadMarks; }

void SetCurrentThreadMarks(ThreadMarks marks) { threadMarks = marks; }

}  // namespace yxplatform
