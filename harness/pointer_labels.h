// Stable names for pointers in records: the first pointer seen is "p1", the next new one "p2",
// and so on; null is "null". Lets a record say "the same handler as before" in a form that does
// not change from run to run.
//
// Owned by the Harness; any thread.
#pragma once

#include <map>
#include <string>

#include "harness/mutex.h"

namespace yxharness {

class PointerLabels {
 public:
  std::string Label(const void* pointer);

 private:
  Mutex mutex_;
  std::map<const void*, std::string> labels_ YX_GUARDED_BY(mutex_);
};

}  // namespace yxharness
