// The table slot of a virtual operation, read from its member pointer, for tests that hold
// interfaces to the slot order other modules compile against. Itanium C++ ABI only (a member
// pointer is 1 + the byte offset in the table, and an adjustment); -1 when not virtual.
//
// Microsoft's C++ ABI has no such form: a pointer to a virtual member is the address of a thunk
// the compiler makes, which holds the slot only in its machine code, so there the tests skip
// (kItaniumMemberPointers). They lose little: for an interface of single inheritance without a
// virtual destructor and without overloaded virtual operations (the YX_SLOT form, taking each
// operation's address by name, does not compile for an overloaded one), both ABIs give each
// operation the slot of its place in the declaration, which the Itanium builds (Linux and
// mingw-w64, our Windows build) check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace yxtest {

#if !defined(_MSC_VER) && (defined(__x86_64__) || defined(__i386__))
inline constexpr bool kItaniumMemberPointers = true;
#else
inline constexpr bool kItaniumMemberPointers = false;
#endif
inline constexpr const char* kOtherMemberPointers =
    "Microsoft's ABI (or another processor's) keeps a virtual member's slot in a thunk";

template <typename Member>
long SlotOf(Member member) {
  if constexpr (!kItaniumMemberPointers) {
    return -1;
  } else {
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
}

}  // namespace yxtest
