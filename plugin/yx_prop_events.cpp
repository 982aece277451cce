// (placeholder until the host event handling lands)
#include "plugin/yx_prop.h"

int32_t CYXProp::OnEvent(int32_t, int32_t, int32_t) { return 0; }
