// Random numbers: the run-time's standard pseudo-random generator, and the operating system's
// cryptographically secure source.
//
// Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/export.h"

namespace yxplatform {

// The next value of the standard generator (std::rand: 0 to RAND_MAX). Never seeded here.
YX_PLATFORM_API int32_t Rand();

// Fills `buffer` with `size` bytes from the secure source. False (and the buffer's content
// undefined) when the source failed; never a partial success.
YX_PLATFORM_API bool SecureRandomBytes(void* buffer, size_t size);

}  // namespace yxplatform
