// What the operating system tells about this process, for tests and yxprop-host: how many
// threads it has, where its program file is, and what it holds of the system's (open handles,
// mapped views). One .cpp per operating system, chosen by the build.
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

// What the process holds of the operating system's: open handles (Windows: kernel handles;
// Linux: file descriptors) and mapped views (Windows: views of sections, MEM_MAPPED; Linux:
// mappings of files and shared memory), the latter counted by base and summed in bytes.
struct ProcessResources {
  size_t handles = 0;
  size_t mappedViews = 0;
  size_t mappedBytes = 0;
};
ProcessResources CurrentProcessResources();

}  // namespace yxharness
