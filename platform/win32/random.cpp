/*
 * Offers two unrelated sources: the C run-time's predictable sequence, and the system's
 * cryptographic generator, which fills a caller's buffer.
 */
#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

namespace yxplatform {

int32_t Rand() { return static_cast<int32_t>(std::rand()); }

bool SecureRandomBytes(void* buffer, size_t size) {
  if (size == 0) return true;
  if (buffer == nullptr) return false;
  auto* out = static_cast<unsigned char*>(buffer);
  // The size is a ULONG: a request beyond it goes in parts.
  constexpr size_t kPart = 1u << 30;
  // A request of 2.5 GiB goes as 1, 1 and 0.5 GiB.
  for (size_t filled = 0; filled < size;) {
    const size_t part = std::min(kPart, size - filled);
    const NTSTATUS status = BCryptGenRandom(nullptr, out + filled, static_cast<ULONG>(part),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // Parts filled earlier stay written, so false means the buffer's content is incomplete.
    if (!BCRYPT_SUCCESS(status)) return false;
    filled += part;
  }
  return true;
}

}  // namespace yxplatform
