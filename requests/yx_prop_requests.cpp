// (placeholder until the server requests land)
#include "plugin/yx_prop.h"

int32_t CYXProp::QueryKnowledgeBase() { return -1; }
int32_t CYXProp::QueryAdvertisement() { return -1; }
int32_t CYXProp::SendCommand(const char16_t*, const char16_t*, const char16_t*) { return -1; }
