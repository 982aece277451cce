// The resource lookup round trip: GetContactResource and LookupResource on the caller's thread,
// the answer (result type 3) on the channel's thread, and the write-back of each answered
// resource into the host's contact tree ("data_core"). A lookup asks the host's network
// ("net_network") and waits up to 3000 ms for the answer on its contact's record.
//
// Owned by the service, handed the host link, which outlives it; owns the contact records
// (ContactResourceMap, which guards itself). Any thread; Clear at shutdown, after which every
// lookup fails at once.
#pragma once

#include <cstdint>
#include <memory>

#include "base/host_link.h"
#include "requests/contact_resource_map.h"
#include "yxprop/iyxprop.h"

namespace yxprop {

class ResourceLookup {
 public:
  explicit ResourceLookup(const HostLink& host) : host_(host) {}
  ResourceLookup(const ResourceLookup&) = delete;
  ResourceLookup& operator=(const ResourceLookup&) = delete;

  // IYXProp's two lookups, with their result codes (0, -1, -10 with the first web resource).
  int32_t GetContactResource(const char16_t* jid, char16_t* out);
  int32_t LookupResource(const char16_t* jid, char16_t* out);
  // A resource list for the contact `text` (ANSI): every name published to its record at once,
  // each ordinary one written back. Always 0.
  int32_t OnResourceAnswer(const char* text, void* payload);
  // Wakes every waiting lookup and frees the records; no lookup starts after it.
  void ClearContacts() { contactResources_.Clear(); }

 private:
  // The contact's record, made when there is none; null once the records were cleared or when
  // memory ran out.
  std::shared_ptr<ContactResources> FindOrCreateContact(const char16_t* jid);

  const HostLink& host_;
  ContactResourceMap contactResources_;
};

}  // namespace yxprop
