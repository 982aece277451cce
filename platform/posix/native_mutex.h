// The standard mutex inside a Mutex's storage, for the mutex itself and the waits of its
// condition variables.
#pragma once

#include <mutex>
#include <new>

namespace yxplatform {

static_assert(sizeof(std::mutex) <= 64 && alignof(std::mutex) <= 8);

inline std::mutex& NativeMutex(unsigned char* storage) {
  return *std::launder(reinterpret_cast<std::mutex*>(storage));
}

}  // namespace yxplatform
