// Whether this program's operator new is the counting one of the fault seam, which fails an
// allocation on request (ThreadSanitizer links its own ahead of it, and a program must link
// yx_counting_new: tests/CMakeLists.txt lists which do).
#pragma once

#include <new>

#include "platform/fault_injection.h"

namespace yxtest {

inline bool AllocationsCanFail() {
  yxplatform::FailAllocation(1, 0, /*callerOnly=*/true);
  bool failed = false;
  {
    yxplatform::CountedAllocations probe;
    try {
      ::operator delete(::operator new(1));
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  }
  yxplatform::FailAllocation(0);
  return failed;
}

}  // namespace yxtest
