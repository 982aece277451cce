#include "harness/allocation_probe.h"

#include <new>

#include "platform/fault_injection.h"

namespace yxharness {

namespace {

// Where the module carries its own C++ run-time (a Windows DLL linked with it statically), its
// allocations go to its own operator new, which the program's counting one never sees.
#if defined(YXPROP_MODULE_OWN_RUNTIME)
constexpr bool kModuleSharesOperatorNew = false;
#else
constexpr bool kModuleSharesOperatorNew = true;
#endif

}  // namespace

bool AllocationFaultsReachable() {
  // Asked once: the answer is the process's for good.
  static const bool reachable = [] {
    if (!kModuleSharesOperatorNew) return false;
    yxplatform::FailAllocation(1, 0, true);
    bool failed = false;
    {
      yxplatform::CountedAllocations probe;
      try {
        // A call, not a new-expression: the compiler may not leave it out.
        ::operator delete(::operator new(1));
      } catch (const std::bad_alloc&) {
        failed = true;
      }
    }
    yxplatform::FailAllocation(0);
    return failed;
  }();
  return reachable;
}

}  // namespace yxharness
