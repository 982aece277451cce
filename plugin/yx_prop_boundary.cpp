// The service's entries: every IYXProp operation and the two host callbacks run their
// subsystem's operation inside GuardBoundary, so that no exception crosses an interface
// whichever branch raised it. A failure caught here reads as the operation's own failure value.
#include "base/boundary_guard.h"
#include "host/query_info_event.h"
#include "host/result_codes.h"
#include "plugin/yx_prop.h"

using yxprop::GuardBoundary;

namespace {

// Equal to what OnEventBody returns after handling an event, so the host cannot tell a dropped
// reaction from a finished one.
constexpr int32_t kIgnored = 0;

// What OnQueryInfo reports when its handler failed: IQ results and sets were not used; the
// other types always report 0.
int32_t QueryInfoFailure(int32_t type) {
  // Chosen from the type alone: the two IQ types give kFailed, while whatever else arrives,
  // unknown types included, gives 0.
  return type == kResultIqResult || type == kResultIqSet ? kFailed : kIgnored;
}

}  // namespace

int32_t CYXProp::GetContactResource(const char16_t* jid, char16_t* out) {
  return GuardBoundary(kFailed, [&] { return resources_.GetContactResource(jid, out); });
}

int32_t CYXProp::SendCommand(const char16_t* a, const char16_t* b, const char16_t* c) {
  return GuardBoundary(kFailed, [&] { return requests_.SendCommand(a, b, c); });
}

int32_t CYXProp::LookupResource(const char16_t* jid, char16_t* out) {
  return GuardBoundary(kFailed, [&] { return resources_.LookupResource(jid, out); });
}

int32_t CYXProp::Reserved(intptr_t /*argument*/) { return kIgnored; }

int32_t CYXProp::GetAclValue(int32_t /*ignored*/, const char16_t* key, char16_t* buffer,
                             int32_t size) {
  return GuardBoundary(kFailed, [&] { return queries_.GetAclValue(key, buffer, size); });
}

int32_t CYXProp::GetCorpValue(int32_t /*ignored*/, const char16_t* key, char16_t* buffer,
                              int32_t size) {
  return GuardBoundary(kFailed, [&] { return queries_.GetCorpValue(key, buffer, size); });
}

int32_t CYXProp::GetPropNode(const char16_t* path, CYXProperty** node) {
  return GuardBoundary(kFailed, [&] { return queries_.GetPropNode(path, node); });
}

int32_t CYXProp::GetPropList(const char16_t* path, CYXProperty** node) {
  return GetPropNode(path, node);
}

int32_t CYXProp::SendKind23Query() {
  return GuardBoundary(kFailed, [&] { return requests_.SendKind23Query(); });
}

int32_t CYXProp::CreateIQTask(IYXIQTask** task) {
  return GuardBoundary(kFailed, [&] { return taskManager_.CreateTask(task); });
}

int32_t CYXProp::IssueAccessToken(const char* user, const char* holder, std::string* token) {
  return GuardBoundary(kFailed,
                       [&] { return tokenRegistry_.IssueAccessToken(user, holder, token); });
}

int32_t CYXProp::CheckAccessToken(const char* user, const char* holder,
                                  const std::string* token) {
  return GuardBoundary(kFailed,
                       [&] { return tokenRegistry_.CheckAccessToken(user, holder, token); });
}

int32_t CYXProp::RevokeAccessToken(const char* user, const char* holder) {
  return GuardBoundary(kFailed, [&] {
    tokenRegistry_.RevokeAccessToken(user, holder);
    return 0;
  });
}

int32_t CYXProp::QueryKnowledgeBase() {
  return GuardBoundary(kFailed, [&] { return requests_.QueryKnowledgeBase(); });
}

int32_t CYXProp::QueryAdvertisement() {
  return GuardBoundary(kFailed, [&] { return requests_.QueryAdvertisement(); });
}

int32_t CYXProp::OnEvent(int32_t eventId, int32_t param1, int32_t /*param2*/) {
  return GuardBoundary(kIgnored, [&] {
    ReactTo(eventId, param1);
    return 0;
  });
}

int32_t CYXProp::OnQueryInfo(int32_t /*reserved*/, const char* text, int32_t type,
                             void* payload) {
  return GuardBoundary(QueryInfoFailure(type),
                       [&] { return router_.Route(text, type, payload); });
}
