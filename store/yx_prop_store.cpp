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

void CYXProp::RunAclUpdate() { RunAclUpdate(RetiredTrees::Place()); }

// With a place the old tree is retired there; without one (host event 124) it is kept whatever.
void CYXProp::RunAclUpdate(RetiredTrees::Place place) {
  // A missing serial reads as the empty text.
  std::u16string before;
  aclStore_.QueryCorpValue(u"sn", before);
  RVNFunction::WriteLog(u"ACL Update...");
  if (place) {
    aclStore_.Refresh(std::move(place));
  } else {
    aclStore_.Refresh();
  }
  // The new tree is nobody's yet: a knowledge-base answer put off for want of a place, which
  // came after the document (the host's refresh dropped it), goes in now and is announced after
  // the refresh's own events.
  const bool listStored =
      aclStore_.ApplyPutOffKnowledgeBase() == CYXAclStore::ListResult::kStored;
  RVNFunction::WriteLog(u"ACL Update done");
  // No lock is held from here on: the receivers of these events may call back into the service.
  FireHostEvent(kEventAclRefreshed);
  std::u16string after;
  aclStore_.QueryCorpValue(u"sn", after);
  if (before != after) FireHostEvent(kEventSerialChanged);
  RVNFunction::ACLUpdateEventNotify();
  if (listStored) FireHostEvent(kEventKnowledgeBase);
}

// A burst of documents must not keep more replaced trees alive than the store retires, nor cut
// short the time a reader has with a node it was given: a refresh begins only with a place for
// the tree it replaces, claimed before it begins so that nothing takes it meanwhile.
RefreshThreads::Clock::duration CYXProp::AclUpdateThreadProc(void* service) {
  if (service == nullptr) return RefreshThreads::Clock::duration::zero();
  auto* self = static_cast<CYXProp*>(service);
  // Nothing the refresh meets (an allocation failure, a host call that throws) may end the thread
  // with an exception: that would end the host's process.
  return GuardBoundary(RefreshThreads::Clock::duration::zero(), [self] {
    RetiredTrees::Place place = self->aclStore_.ClaimRetirePlace();
    // Asked again once the oldest retired tree may go.
    if (!place) return self->aclStore_.PauseForAPlace();
    self->RunAclUpdate(std::move(place));
    return RefreshThreads::Clock::duration::zero();
  });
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
