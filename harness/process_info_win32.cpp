#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <string>

#include "harness/process_info.h"

namespace yxharness {

size_t ProcessThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = GetCurrentProcessId();
  size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    // A thread snapshot covers the whole system whatever process id is passed, so threads of other
    // processes are skipped here.
    if (entry.th32OwnerProcessID == self) ++count;
    entry.dwSize = sizeof(entry);
  }
  CloseHandle(snapshot);
  return count;
}

std::filesystem::path ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (size == 0) return {};
    // A return equal to the buffer size means the path was cut off; a smaller one is the length
    // without the terminator, so it is the final size.
    if (size < path.size()) {
      path.resize(size);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);  // cut off: try again with more room
  }
}

namespace {

// Wine answers GetProcessHandleCount with 0; there the handles are counted by asking about each
// handle value in turn (multiples of 4, below 2^16).
size_t OpenHandles() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0) return count;
  size_t open = 0;
  for (uintptr_t value = 4; value < (uintptr_t{1} << 16); value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++open;
  }
  return open;
}

}  // namespace

ProcessResources CurrentProcessResources() {
  ProcessResources resources;
  resources.handles = OpenHandles();
  // Every region of the address space, in order; a view of a section is MEM_MAPPED, and its
  // regions share the view's base.
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  auto* at = static_cast<const char*>(system.lpMinimumApplicationAddress);
  const auto* end = static_cast<const char*>(system.lpMaximumApplicationAddress);
  const void* lastBase = nullptr;
  MEMORY_BASIC_INFORMATION region{};
  while (at < end && VirtualQuery(at, &region, sizeof(region)) == sizeof(region)) {
    if (region.State != MEM_FREE && region.Type == MEM_MAPPED) {
      if (region.AllocationBase != lastBase) ++resources.mappedViews;
      lastBase = region.AllocationBase;
      resources.mappedBytes += region.RegionSize;
    }
    at = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
  }
  return resources;
}

}  // namespace yxharness
