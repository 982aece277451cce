#include "harness/allocation_probe.h"

#include "platform/fault_injection.h"

namespace yxharness {

bool AllocationFaultsReachable() {
  // Asked once: the answer is the process's for good.
  static const bool reachable = yxplatform::AllocationFailuresReachHere();
  return reachable;
}

}  // namespace yxharness
