// The program's export of the process-wide test state block (platform/process_state.h): the
// copy of the platform layer in the program defines it, the copies in DLLs look it up by name
// among the program's exports. Internal to the Windows backend of the test variant.
#pragma once

#include "platform/process_state.h"

namespace yxplatform {

using ProcessStateOwner = ProcessStateBlock* (*)();

inline constexpr const char kProcessStateOwnerName[] = "yx_platform_process_state";

}  // namespace yxplatform
