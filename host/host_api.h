// Symbols of the host's libraries are exported from the library that implements them.
#pragma once

#define YX_HOST_API __attribute__((visibility("default")))
