// The harness's own state is guarded by the platform's annotated mutex.
#pragma once

#include "platform/mutex.h"

namespace yxharness {

using yxplatform::Mutex;
using yxplatform::MutexLock;

}  // namespace yxharness
