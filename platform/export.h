// The platform layer is one shared library for the whole process, as the operating system is on
// the host: the module and the host libraries share its process-wide state (the ANSI code page,
// the seconds clock's offset).
#pragma once

#define YX_PLATFORM_API __attribute__((visibility("default")))
