// The host's synchronised settings (library YXCommon).
#pragma once

#include <cstdint>

#include "host/host_api.h"

class YX_HOST_API YXPreSettingLoader {
 public:
  static int32_t ClearSyncSettings();
};
