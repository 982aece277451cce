#include "platform/process_state.h"

#include <windows.h>

#include "platform/win32/process_state_owner.h"

namespace yxplatform {

namespace {

// The program's block, when the program carries the owner (every program that links the test
// variant of the platform layer does); null otherwise.
ProcessStateBlock* ProgramBlock() {
  const HMODULE program = GetModuleHandleW(nullptr);
  if (program == nullptr) return nullptr;
  const FARPROC found = GetProcAddress(program, kProcessStateOwnerName);
  if (found == nullptr) return nullptr;
  // Through the one function type that every other converts to and from without a warning.
  const auto owner =
      reinterpret_cast<ProcessStateOwner>(reinterpret_cast<void (*)()>(found));
  return owner();
}

struct Placement {
  ProcessStateBlock* block;
  bool shared;  // the program's block: thread marks go where every copy reads them
};

Placement Place() {
  // Without an owner this copy keeps its own block: tests that move state across DLLs would then
  // see it per DLL; the module itself works on.
  static ProcessStateBlock own;
  static const Placement placement = [] {
    ProcessStateBlock* program = ProgramBlock();
    return program != nullptr ? Placement{program, true} : Placement{&own, false};
  }();
  return placement;
}

// ---- thread marks

// A copy with a block of its own keeps them in its own thread-local storage (plain values).
constinit thread_local ThreadMarks ownMarks{};

constexpr DWORD kNoSlot = TLS_OUT_OF_INDEXES;

// The one thread-local storage index of the process's marks, allocated by the first copy that
// needs it and kept until the process ends; kNoSlot when none can be had.
DWORD MarksSlot(ProcessStateBlock& block) {
  const uint32_t noted = block.threadMarksSlot.load(std::memory_order_acquire);
  if (noted != 0) return noted - 1;
  const DWORD mine = TlsAlloc();
  if (mine == kNoSlot) return kNoSlot;
  uint32_t expected = 0;
  if (block.threadMarksSlot.compare_exchange_strong(expected, mine + 1,
                                                    std::memory_order_acq_rel)) {
    return mine;
  }
  TlsFree(mine);
  return expected - 1;
}

uintptr_t Pack(ThreadMarks marks) {
  return static_cast<uintptr_t>(marks.role) |
         static_cast<uintptr_t>(static_cast<uint8_t>(marks.counting)) << 8;
}

ThreadMarks Unpack(uintptr_t packed) {
  return {static_cast<ThreadRole>(packed & 0xFF),
          static_cast<int8_t>(static_cast<uint8_t>((packed >> 8) & 0xFF))};
}

}  // namespace

ProcessStateBlock& ProcessState() { return *Place().block; }

// TlsGetValue and TlsSetValue change the thread's last error; the allocation hook reads the
// marks between a caller's system call and its GetLastError, so the error is kept.
ThreadMarks CurrentThreadMarks() {
  const Placement placement = Place();
  if (!placement.shared) return ownMarks;
  const DWORD error = GetLastError();
  const DWORD slot = MarksSlot(*placement.block);
  const uintptr_t packed =
      slot == kNoSlot ? 0 : reinterpret_cast<uintptr_t>(TlsGetValue(slot));
  SetLastError(error);
  return Unpack(packed);
}

void SetCurrentThreadMarks(ThreadMarks marks) {
  const Placement placement = Place();
  if (!placement.shared) {
    ownMarks = marks;
    return;
  }
  const DWORD error = GetLastError();
  const DWORD slot = MarksSlot(*placement.block);
  if (slot != kNoSlot) TlsSetValue(slot, reinterpret_cast<void*>(Pack(marks)));
  SetLastError(error);
}

}  // namespace yxplatform
