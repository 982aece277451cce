// Whether allocation failures can be injected in this process: true when its operator new is the
// counting one (harness/allocation_hook/), which consults the platform layer's fault plan. A
// sanitizer that links its own operator new ahead of every other (ThreadSanitizer) leaves it
// false, and so does a module with a C++ run-time of its own (the Windows DLL).
//
// Any thread; call it while no allocation fault is armed (it arms and disarms one of its own).
#pragma once

namespace yxharness {

bool AllocationFaultsReachable();

}  // namespace yxharness
