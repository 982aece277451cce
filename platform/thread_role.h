// The roles in which the module runs threads of its own, so that the platform layer can count
// them and a host application can tell them apart.
#pragma once

#include <cstdint>

namespace yxplatform {

enum class ThreadRole : uint8_t {
  kOther = 0,    // any thread the platform layer did not start for one of the roles below
  kWorker = 1,   // a host framework worker thread (the task manager's)
  kRefresh = 2,  // an ACL refresh thread
};

inline constexpr int kThreadRoleCount = 3;

}  // namespace yxplatform
