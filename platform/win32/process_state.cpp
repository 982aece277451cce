#include "platform/process_state.h"

#include <windows.h>

#include <cwchar>

namespace yxplatform {

namespace {

// The block's name holds the process id, so that it is this process's alone, and the block's
// size, so that copies of different layouts never share one.
void BlockName(wchar_t* name, size_t size) {
  std::swprintf(name, size, L"Local\\yx_platform.state.%lu.%u",
                static_cast<unsigned long>(GetCurrentProcessId()),
                static_cast<unsigned>(sizeof(ProcessStateBlock)));
}

ProcessStateBlock* MapSharedBlock() {
  wchar_t name[96];
  BlockName(name, sizeof(name) / sizeof(name[0]));
  // Page-file backed and zero-filled; creating it again opens the same section. The handle and
  // the view are kept for the life of the process on purpose: every copy may read the block
  // until the very end.
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      sizeof(ProcessStateBlock), name);
  if (section == nullptr) return nullptr;
  void* view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(ProcessStateBlock));
  if (view == nullptr) {
    CloseHandle(section);
    return nullptr;
  }
  // All-zero bytes are the block's initial state (see the header), so it is used as it is.
  return static_cast<ProcessStateBlock*>(view);
}

}  // namespace

ProcessStateBlock& ProcessState() {
  // Without a shared section (no memory for it) this copy keeps its own block: tests that move
  // state across DLLs would then see it per DLL, the module itself works on.
  static ProcessStateBlock fallback;
  static ProcessStateBlock* const block = MapSharedBlock();
  return block != nullptr ? *block : fallback;
}

}  // namespace yxplatform
