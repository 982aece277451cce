#include "harness/module_library.h"

#include <dlfcn.h>

namespace yxharness {

ModuleLibrary::~ModuleLibrary() { Close(); }

bool ModuleLibrary::Open(const std::string& path, std::string* error) {
  Close();
  // RTLD_LOCAL: the module's symbols stay its own, as a plug-in's do on the host.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) {
      const char* reason = dlerror();
      *error = reason != nullptr ? reason : "cannot open " + path;
    }
    return false;
  }
  void* startup = dlsym(handle, "Dll_Startup");
  void* shutdown = dlsym(handle, "Dll_Shutdown");
  if (startup == nullptr || shutdown == nullptr) {
    if (error != nullptr) *error = path + ": Dll_Startup or Dll_Shutdown missing";
    dlclose(handle);
    return false;
  }
  handle_ = handle;
  startup_ = reinterpret_cast<StartupFn>(startup);
  shutdown_ = reinterpret_cast<ShutdownFn>(shutdown);
  path_ = path;
  return true;
}

void ModuleLibrary::Close() {
  if (handle_ == nullptr) return;
  dlclose(handle_);
  handle_ = nullptr;
  startup_ = nullptr;
  shutdown_ = nullptr;
  path_.clear();
}

int32_t ModuleLibrary::Startup(IAPP_interface::IAppCore* core) {
  return startup_ != nullptr ? startup_(core) : -1;
}

int32_t ModuleLibrary::Shutdown() { return shutdown_ != nullptr ? shutdown_() : -1; }

}  // namespace yxharness
