// The operating system's loader of shared libraries, for the harness's ModuleLibrary: dlopen on
// Linux, LoadLibraryW on Windows (one .cpp each, chosen by the build).
//
// Free of state; one thread at a time per handle.
#pragma once

#include <string>

namespace yxharness {

// The opened library, or null with the loader's reason in `error` (when given).
void* OpenLibrary(const std::string& path, std::string* error);
// The address of the exported function `name`, or null.
void* FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);

}  // namespace yxharness
