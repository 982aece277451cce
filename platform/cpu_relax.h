// A hint to the processor that the calling thread is polling: it saves power and lets the other
// hardware thread of the core run. For loops that poll a flag or try a lock before they sleep.
// Free of state; any thread may call it.
#pragma once

namespace yxplatform {

inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace yxplatform
