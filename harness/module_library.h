// The loaded module: opens the module's library (libyxprop.so, yxprop.dll), resolves only Dll_Startup and Dll_Shutdown,
// and closes it again.
//
// Owned by the Harness; one thread at a time (the host never starts and stops the module
// concurrently).
#pragma once

#include <cstdint>
#include <string>

#include "host/app_core.h"

namespace yxharness {

class ModuleLibrary {
 public:
  using StartupFn = int32_t (*)(IAPP_interface::IAppCore*);
  using ShutdownFn = int32_t (*)();

  ModuleLibrary() = default;
  ~ModuleLibrary();  // Close
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  // False, with the reason in `error`, when the library cannot be opened or lacks either entry
  // point (nothing stays open then). An open library is closed first.
  bool Open(const std::string& path, std::string* error);
  bool IsOpen() const { return handle_ != nullptr; }
  void Close();

  // -1 when no library is open; otherwise the entry point's result.
  int32_t Startup(IAPP_interface::IAppCore* core);
  int32_t Shutdown();

  const std::string& Path() const { return path_; }

 private:
  void* handle_ = nullptr;
  StartupFn startup_ = nullptr;
  ShutdownFn shutdown_ = nullptr;
  std::string path_;
};

}  // namespace yxharness
