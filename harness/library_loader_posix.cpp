#include <dlfcn.h>

#include "harness/library_loader.h"

namespace yxharness {

void* OpenLibrary(const std::string& path, std::string* error) {
  // RTLD_LOCAL: the module's symbols stay its own, as a plug-in's do on the host.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error != nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "cannot open " + path;
  }
  return handle;
}

void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }

void CloseLibrary(void* library) { dlclose(library); }

}  // namespace yxharness
