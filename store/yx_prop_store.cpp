// The service's side of the property store: the ACL refresh with the events that follow it, the
// refresh threads, and the value and node queries of IYXProp.
//
// The queries refuse what they cannot read without touching anything: a null key gives -10 (no
// such key), a null buffer -1 (the value cannot be copied), a null path -1; the store is not
// consulted, so none of them makes a node or starts an expiry reload.
#include <cstring>
#include <string>

#include "host/host_events.h"
#include "host/result_codes.h"
#include "host/rvn_function.h"
#include "plugin/boundary_guard.h"
#include "plugin/module_state.h"
#include "plugin/yx_prop.h"

namespace {

// Copies `value` with its terminating zero when its length is smaller than `size`.
int32_t CopyValue(const std::u16string& value, char16_t* buffer, int32_t size) {
  if (size <= 0 || value.size() >= static_cast<size_t>(size)) return kFailed;
  std::memcpy(buffer, value.c_str(), (value.size() + 1) * sizeof(char16_t));
  return static_cast<int32_t>(value.size());
}

// The receivers of a fired event are other modules too: what one of them throws out of the
// host's FireEvent ends here, so the refresh still fires its other event and notifies the host.
void FireHostEvent(int32_t eventId) {
  IAPP_interface::IAppCore* core = HostCore();
  if (core == nullptr) return;
  GuardBoundary(0, [&] { return core->FireEvent(eventId, 0, 0, 0); });
}

}  // namespace

void CYXProp::RunAclUpdate() {
  // A missing serial reads as the empty text.
  std::u16string before;
  aclStore_.QueryCorpValue(u"sn", before);
  RVNFunction::WriteLog(u"ACL Update...");
  aclStore_.Refresh();
  RVNFunction::WriteLog(u"ACL Update done");
  // No lock is held from here on: the receivers of these events may call back into the service.
  FireHostEvent(kEventAclRefreshed);
  std::u16string after;
  aclStore_.QueryCorpValue(u"sn", after);
  if (before != after) FireHostEvent(kEventSerialChanged);
  RVNFunction::ACLUpdateEventNotify();
}

uint32_t CYXProp::AclUpdateThreadProc(void* service) {
  if (service == nullptr) return 0;
  auto* self = static_cast<CYXProp*>(service);
  // Nothing the refresh meets (an allocation failure, a host call that throws) may end the thread
  // with an exception: that would end the host's process.
  return GuardBoundary(0u, [self] {
    if (self->AwaitRetireRoom()) self->RunAclUpdate();
    return 0u;
  });
}

// A burst of documents must not keep more replaced trees alive than the store retires, nor cut
// short the time a reader has with a node it was given: the refresh waits for a free place.
bool CYXProp::AwaitRetireRoom() {
  for (;;) {
    const auto wait = aclStore_.RetireRoomIn();
    if (wait <= RetiredTrees::Clock::duration::zero()) return true;
    if (!refreshThreads_.PauseUnlessClosed(wait)) return false;
  }
}

bool CYXProp::StartAclUpdateThread() {
  return refreshThreads_.Request(&CYXProp::AclUpdateThreadProc, this);
}

// The value is copied into the buffer while the store still holds it, under its lock, from the
// text the store keeps for lookups: no temporary string, so a query allocates nothing.
int32_t CYXProp::GetAclValueBody(int32_t, const char16_t* key, char16_t* buffer, int32_t size) {
  if (key == nullptr) return kNotFound;
  if (buffer == nullptr) return kFailed;
  int32_t result = kNotFound;
  aclStore_.WithAclValue(
      key, [&](const std::u16string& value) { result = CopyValue(value, buffer, size); });
  return result;
}

int32_t CYXProp::GetCorpValueBody(int32_t, const char16_t* key, char16_t* buffer, int32_t size) {
  if (key == nullptr) return kNotFound;
  if (buffer == nullptr) return kFailed;
  int32_t result = kNotFound;
  aclStore_.WithCorpValue(
      key, [&](const std::u16string& value) { result = CopyValue(value, buffer, size); });
  return result;
}

int32_t CYXProp::GetPropNodeBody(const char16_t* path, CYXProperty** node) {
  if (path == nullptr) return kFailed;
  return aclStore_.FindNode(path, node) ? 0 : kFailed;
}

int32_t CYXProp::GetPropListBody(const char16_t* path, CYXProperty** node) {
  return GetPropNode(path, node);
}
