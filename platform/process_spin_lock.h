// A lock for rare, short writes of the process-wide state block (platform/process_state.h):
// plain memory, valid when all its bytes are zero, so that it can live in the block, which every
// copy of the platform layer may read before any constructor of the program has run.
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
