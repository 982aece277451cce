// The harness's own state is guarded by the platform's annotated mutex and waited for through
// condition variables tied to it.
#pragma once

#include "platform/condition_variable.h"
#include "platform/mutex.h"

namespace yxharness {

using yxplatform::Mutex;
using yxplatform::MutexLock;

}  // namespace yxharness
