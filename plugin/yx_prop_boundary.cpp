// The service's entries: every IYXProp operation and the two host callbacks run their body
// inside GuardBoundary, so that no exception crosses an interface whichever branch raised it.
// A failure caught here reads as the operation's own failure value.
#include "host/result_codes.h"
#include "plugin/boundary_guard.h"
#include "plugin/yx_prop.h"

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
  // Capturing by reference holds because the body has finished by the time the entry returns; the
  // out pointer reaches the body unchanged.
  return GuardBoundary(kFailed, [&] { return GetContactResourceBody(jid, out); });
}

int32_t CYXProp::SendCommand(const char16_t* a, const char16_t* b, const char16_t* c) {
  return GuardBoundary(kFailed, [&] { return SendCommandBody(a, b, c); });
}

int32_t CYXProp::LookupResource(const char16_t* jid, char16_t* out) {
  return GuardBoundary(kFailed, [&] { return LookupResourceBody(jid, out); });
}

int32_t CYXProp::Reserved(intptr_t argument) {
  // Unlike the other IYXProp operations, an exception here reads as 0 rather than kFailed.
  return GuardBoundary(kIgnored, [&] { return ReservedBody(argument); });
}

int32_t CYXProp::GetAclValue(int32_t ignored, const char16_t* key, char16_t* buffer,
                             int32_t size) {
  return GuardBoundary(kFailed, [&] { return GetAclValueBody(ignored, key, buffer, size); });
}

int32_t CYXProp::GetCorpValue(int32_t ignored, const char16_t* key, char16_t* buffer,
                              int32_t size) {
  return GuardBoundary(kFailed, [&] { return GetCorpValueBody(ignored, key, buffer, size); });
}

int32_t CYXProp::GetPropNode(const char16_t* path, CYXProperty** node) {
  return GuardBoundary(kFailed, [&] { return GetPropNodeBody(path, node); });
}

int32_t CYXProp::GetPropList(const char16_t* path, CYXProperty** node) {
  return GuardBoundary(kFailed, [&] { return GetPropListBody(path, node); });
}

int32_t CYXProp::SendKind23Query() {
  // OnEventBody calls this entry, not the body, when the serial changes: an exception ends here as
  // kFailed, and the QueryKnowledgeBase call after it still runs.
  return GuardBoundary(kFailed, [&] { return SendKind23QueryBody(); });
}

int32_t CYXProp::CreateIQTask(IYXIQTask** task) {
  return GuardBoundary(kFailed, [&] { return CreateIQTaskBody(task); });
}

int32_t CYXProp::IssueAccessToken(const char* user, const char* holder, std::string* token) {
  return GuardBoundary(kFailed, [&] { return IssueAccessTokenBody(user, holder, token); });
}

int32_t CYXProp::CheckAccessToken(const char* user, const char* holder,
                                  const std::string* token) {
  return GuardBoundary(kFailed, [&] { return CheckAccessTokenBody(user, holder, token); });
}

int32_t CYXProp::RevokeAccessToken(const char* user, const char* holder) {
  // The body returns 0 whatever the registry did, so kFailed from here means that an exception was
  // caught.
  return GuardBoundary(kFailed, [&] { return RevokeAccessTokenBody(user, holder); });
}

int32_t CYXProp::QueryKnowledgeBase() {
  return GuardBoundary(kFailed, [&] { return QueryKnowledgeBaseBody(); });
}

int32_t CYXProp::QueryAdvertisement() {
  return GuardBoundary(kFailed, [&] { return QueryAdvertisementBody(); });
}

int32_t CYXProp::OnEvent(int32_t eventId, int32_t param1, int32_t param2) {
  // OnEventBody swallows std::bad_alloc itself, so this guard matters for other exceptions, such
  // as one leaving RunAclUpdate, which is called there directly.
  return GuardBoundary(kIgnored, [&] { return OnEventBody(eventId, param1, param2); });
}

int32_t CYXProp::OnQueryInfo(int32_t reserved, const char* text, int32_t type, void* payload) {
  // The failure value is computed as an argument, outside the guard, so QueryInfoFailure itself
  // must not throw; it only compares integers.
  return GuardBoundary(QueryInfoFailure(type),
                       [&] { return OnQueryInfoBody(reserved, text, type, payload); });
}
