#include "harness/allocation_probe.h"

#include <new>

#include "platform/fault_injection.h"

namespace yxharness {

bool AllocationFaultsReachable() {
  // Asked once: the answer is the process's for good.
  static const bool reachable = [] {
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
