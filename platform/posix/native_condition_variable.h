// The standard condition variable inside a ConditionVariable's storage, for the mutex's waits.
#pragma once

#include <condition_variable>
#include <new>

#include "platform/condition_variable.h"

namespace yxplatform {

static_assert(sizeof(std::condition_variable) <= 64 && alignof(std::condition_variable) <= 8);

inline std::condition_variable& NativeConditionVariable(unsigned char* storage) {
  return *std::launder(reinterpret_cast<std::condition_variable*>(storage));
}

}  // namespace yxplatform
