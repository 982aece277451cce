#include "platform/process_spin_lock.h"

#include <thread>

#include "platform/poll.h"

namespace yxplatform {

// Writers hold the lock for a few stores; a waiter spins, then yields its time slice.
void ProcessSpinLock::Lock() noexcept {
  for (int tries = 0;; ++tries) {
    uint32_t expected = 0;
    if (held_.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
    if (tries < 64) {
      CpuRelax();
    } else {
      std::this_thread::yield();
    }
  }
}

}  // namespace yxplatform
