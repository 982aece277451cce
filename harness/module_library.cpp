/*
 * Opens a library, accepts it only when both entry points resolve, and forwards startup and
 * shutdown to them; the handle, the two function pointers and the path are set and cleared
 * together.
 */
#include "harness/module_library.h"

#include "harness/library_loader.h"

namespace yxharness {

ModuleLibrary::~ModuleLibrary() { Close(); }

bool ModuleLibrary::Open(const std::string& path, std::string* error) {
  Close();
  void* handle = OpenLibrary(path, error);
  if (handle == nullptr) return false;
  void* startup = FindSymbol(handle, "Dll_Startup");
  void* shutdown = FindSymbol(handle, "Dll_Shutdown");
  if (startup == nullptr || shutdown == nullptr) {
    if (error != nullptr) *error = path + ": Dll_Startup or Dll_Shutdown missing";
    CloseLibrary(handle);
    return false;
  }
  // Members are written only after both lookups succeed, so a failed Open leaves the object closed
  // with an empty path.
  handle_ = handle;
  startup_ = reinterpret_cast<StartupFn>(startup);
  shutdown_ = reinterpret_cast<ShutdownFn>(shutdown);
  path_ = path;
  return true;
}

void ModuleLibrary::Close() {
  // Makes a second Close, or the destructor after one, do nothing.
  if (handle_ == nullptr) return;
  CloseLibrary(handle_);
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
