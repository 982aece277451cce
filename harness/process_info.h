// What the operating system tells about this process, for tests and yxprop-host: how many
// threads it has, and where its program file is. One .cpp per operating system, chosen by the
// build.
//
// Free of state; any thread.
#pragma once

#include <cstddef>
#include <filesystem>

namespace yxharness {

// Threads of this process right now, as the operating system lists them; 0 when it cannot tell.
size_t ProcessThreadCount();

// The path of the running program, or empty when the system cannot tell.
std::filesystem::path ExecutablePath();

}  // namespace yxharness
