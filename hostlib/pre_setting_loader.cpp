#include "host/pre_setting_loader.h"

#include "hostlib/hook_calls.h"

int32_t YXPreSettingLoader::ClearSyncSettings() {
  // The synchronised settings live in the host; it only needs to hear of the call.
  yxhost::NotifyHostCall("ClearSyncSettings");
  return 1;
}
