// The payload of a ResourceList result: the resources of one contact. Owned by the channel and
// valid only during OnQueryInfo. The text fields are zero-terminated when the channel is well
// behaved; readers must not rely on it and read each within its width.
#pragma once

#include <cstddef>
#include <cstdint>

struct ResourceAnswerItem {
  ResourceAnswerItem* next;  // null at the end
  char jid[768];             // ANSI: the resource's full JID
  char label[256];           // UTF-8
  char textA[128];           // ANSI
  char textB[256];           // ANSI
};

struct ResourceAnswer {
  int32_t count;              // only its sign is used
  ResourceAnswerItem* first;  // or null
};

// On the 32-bit host a pointer takes 4 bytes; here it takes 8, so every position after a pointer
// moves by 4 (and ResourceAnswer gains 4 bytes of alignment padding before `first`).
inline constexpr size_t kPointerShift = sizeof(void*) - 4;
static_assert(offsetof(ResourceAnswerItem, next) == 0);
static_assert(offsetof(ResourceAnswerItem, jid) == 4 + kPointerShift);
static_assert(offsetof(ResourceAnswerItem, label) == 772 + kPointerShift);
static_assert(offsetof(ResourceAnswerItem, textA) == 1028 + kPointerShift);
static_assert(offsetof(ResourceAnswerItem, textB) == 1156 + kPointerShift);
static_assert(offsetof(ResourceAnswer, count) == 0);
static_assert(offsetof(ResourceAnswer, first) == 4 + kPointerShift);
