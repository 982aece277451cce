// Symbols of the host's libraries are exported from the library that implements them (built with
// YX_BUILDING_HOSTLIB) and imported by everyone else.
#pragma once

#include "platform/export.h"

#if defined(YX_BUILDING_HOSTLIB)
#define YX_HOST_API YX_SHARED_EXPORT
#else
#define YX_HOST_API YX_SHARED_IMPORT
#endif
