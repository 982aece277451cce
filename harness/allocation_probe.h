// Whether allocation failures can be injected in this process: true when its operator new is the
// counting one (harness/allocation_hook/), which consults the platform layer's fault plan. A
// sanitizer that links its own operator new ahead of every other (ThreadSanitizer) leaves it
// false. A module with a C++ run-time of its own (the Windows DLL) has its own operator new: the
// test variant's is the counting one too, consulting the same process-wide plan; the DLL we
// ship has none, and its allocations never fail on request.
//
// Any thread; call it while no allocation fault is armed (it arms and disarms one of its own).
#pragma once

namespace yxharness {

bool AllocationFaultsReachable();

}  // namespace yxharness
