// A lock for rare, short writes of the process-wide state block (platform/process_state.h):
// plain memory, valid when all its bytes are zero, so that it can live in memory the operating
// system shares between the copies of the platform layer.
//
// Internal to platform/; any thread. Held only for a few stores, never across a call.
#pragma once

#include <atomic>
#include <cstdint>

namespace yxplatform {

class ProcessSpinLock {
 public:
  void Lock() noexcept;
  void Unlock() noexcept { held_.store(0, std::memory_order_release); }

 private:
  std::atomic<uint32_t> held_;
};

}  // namespace yxplatform
