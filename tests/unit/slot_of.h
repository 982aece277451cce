// The table slot of a virtual operation, read from its member pointer, for tests that hold
// interfaces to the slot order other modules compile against. Itanium C++ ABI only (a member
// pointer is 1 + the byte offset in the table, and an adjustment); -1 when not virtual.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace yxtest {

template <typename Member>
long SlotOf(Member member) {
  struct Representation {
    uintptr_t pointer;
    ptrdiff_t adjustment;
  };
  static_assert(sizeof(Member) == sizeof(Representation));
  Representation representation;
  std::memcpy(&representation, &member, sizeof representation);
  if ((representation.pointer & 1u) == 0) return -1;
  return static_cast<long>((representation.pointer - 1) / sizeof(void*));
}

}  // namespace yxtest
