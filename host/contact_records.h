// Records exchanged with the host's contact tree ("data_core"). Their byte layouts are the host's:
// UTF-16 fields are zero-terminated and their widths count units including the terminator.
#pragma once

#include <cstddef>
#include <cstdint>

// A JID split into its parts for FindNodeBySplitJid. Zero-filled before use.
struct JidParts {
  char16_t user[65];       // the user part
  char16_t domain[65];     // the domain, beginning with its at sign
  char16_t resource[33];   // the resource part
  uint8_t reserved1[10];
  int32_t kind;            // always 6
  uint8_t reserved2[3088];
};
static_assert(sizeof(JidParts) == 3428);
static_assert(offsetof(JidParts, user) == 0);
static_assert(offsetof(JidParts, domain) == 130);
static_assert(offsetof(JidParts, resource) == 260);
static_assert(offsetof(JidParts, kind) == 336);

// What the module writes into a contact node's attribute object. Zero-filled before use.
struct ResourceInfo {
  char16_t fullJid[162];   // the resource's full JID
  uint8_t reserved1[4870];
  char16_t label[64];      // the item's label
  uint8_t reserved2[654];
};
static_assert(sizeof(ResourceInfo) == 5976);
static_assert(offsetof(ResourceInfo, fullJid) == 0);
static_assert(offsetof(ResourceInfo, label) == 5194);

// The host's context of the contact tree; the module copies it unchanged.
struct ContactContext {
  uint8_t bytes[390];
};
static_assert(sizeof(ContactContext) == 390);
