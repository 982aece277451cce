/*
 * Implements the loader over LoadLibraryW, GetProcAddress and FreeLibrary; the void* handle is the
 * HMODULE itself, so the other two functions simply cast it back.
 */
#include <windows.h>

#include "harness/library_loader.h"
#include "platform/code_page.h"

namespace yxharness {

void* OpenLibrary(const std::string& path, std::string* error) {
  // Paths are UTF-8 throughout the harness.
  const std::u16string widePath = yxplatform::Utf8ToWide(path);
  // char16_t and wchar_t are both 16 bits wide on Windows, so the cast changes only the type.
  HMODULE module = LoadLibraryW(reinterpret_cast<const wchar_t*>(widePath.c_str()));
  if (module == nullptr && error != nullptr) {
    *error = path + ": cannot open (Windows error " + std::to_string(GetLastError()) + ")";
  }
  return reinterpret_cast<void*>(module);
}

void* FindSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace yxharness
