// The service's plain requests to the server: the knowledge-base list, the advertisement and the
// command of kind 11. Each sends through the query channel and returns at once; the answers come
// back through OnQueryInfo and are matched by content, so no IQ id is kept.
#include <new>
#include <string>

#include "host/result_codes.h"
#include "host/rvn_function.h"
#include "host/str_conv.h"
#include "host/string_map.h"
#include "platform/code_page.h"
#include "plugin/module_state.h"
#include "plugin/yx_prop.h"

namespace {

constexpr int32_t kCommandKind = 11;

// The knowledge-base query knows three product modes.
const char* KnowledgeBaseModeText(RVNFunction::ERVNMODE mode) {
  switch (mode) {
    case RVNFunction::RVN_MODE_E:
      return "e";
    case RVNFunction::RVN_MODE_P:
      return "p";
    case RVNFunction::RVN_MODE_M:
      return "m";
    default:
      // Null means the mode has no text here; the callers then leave the mode attribute out and
      // still send the query.
      return nullptr;
  }
}

// The advertisement query knows mode 21 as well.
const char* AdvertisementModeText(RVNFunction::ERVNMODE mode) {
  // Only this mode is added; any other goes through the shared table, so RVN_MODE_P gives "p" in
  // both queries and an unknown mode stays null.
  if (mode == RVNFunction::RVN_MODE_MM) return "mm";
  return KnowledgeBaseModeText(mode);
}

// Sends nothing and returns kFailed when the host has no corp id; otherwise the result is whatever
// the channel returns.
int32_t SendKnowledgeBaseQuery(IQueryInfo* channel) {
  std::u16string corpId;
  RVNFunction::QueryCorpInfo2(HostCore(), corpId);
  if (corpId.empty()) return kFailed;
  StringMap attributes;
  attributes["cid"] = yxplatform::WideToAnsi(corpId);
  if (const char* mode = KnowledgeBaseModeText(RVNFunction::GetRVNMode())) {
    attributes["type"] = mode;
  }
  const StringMap extra;
  char id[kQueryIdSize] = {};
  // The dispatcher recognises the answer by the namespace "yx:kbs"; with a different one here,
  // OnIqResult would not store the list unless KnowledgeBaseName changed too.
  return channel->SendQuery(nullptr, "get", "yx:kbs", &attributes, &extra, id);
}

int32_t SendAdvertisementQuery(IQueryInfo* channel) {
  // Checked before anything is built: a VIP user's query is never sent, and the caller gets the
  // same kFailed as for a missing channel.
  if (RVNFunction::IsVIPUser(HostCore())) {
    RVNFunction::WriteLog(HostCore(), u"VIP User no ad", 0);
    return kFailed;
  }
  StringMap attributes;
  if (const char* mode = AdvertisementModeText(RVNFunction::QueryRVNMode())) {
    attributes["t"] = mode;
  }
  std::u16string version;
  RVNFunction::GetAppVersion(version);
  attributes["v"] = yxplatform::WideToAnsi(version);
  char id[kQueryIdSize] = {};
  // Element "ad" in namespace "yx:ad" is the pair AdvertisementName watches for, so the two must
  // change together.
  return channel->SendElementQuery(nullptr, "get", "ad", "yx:ad", &attributes, id);
}

void SendKind11Command(IQueryInfo* channel, const char16_t* a, const char16_t* b,
                       const char16_t* c) {
  // The converted texts are named locals because the channel gets bare pointers into them, which
  // must stay valid until the call returns.
  const std::string ansiA = yxplatform::WideToAnsi(yxplatform::WideView(a));
  const std::string ansiB = yxplatform::WideToAnsi(yxplatform::WideView(b));
  std::string utf8C;
  CStrConv::unicode_2_utf8(utf8C, c);
  // The order is a, c, b, not that of the parameters, and only c travels as UTF-8; a and b are in
  // the ANSI code page.
  channel->SendKindCommand(kCommandKind, nullptr, ansiA.c_str(), utf8C.c_str(), ansiB.c_str(),
                           nullptr);
}

}  // namespace

int32_t CYXProp::QueryKnowledgeBaseBody() {
  IQueryInfo* channel = QueryChannel();
  if (channel == nullptr) return kFailed;
  // Building the attributes can run out of memory; the exception stops here and becomes kFailed.
  try {
    return SendKnowledgeBaseQuery(channel);
  } catch (const std::bad_alloc&) {
    return kFailed;
  }
}

int32_t CYXProp::QueryAdvertisementBody() {
  IQueryInfo* channel = QueryChannel();
  if (channel == nullptr) return kFailed;
  try {
    return SendAdvertisementQuery(channel);
  } catch (const std::bad_alloc&) {
    return kFailed;
  }
}

int32_t CYXProp::SendCommandBody(const char16_t* a, const char16_t* b, const char16_t* c) {
  IQueryInfo* channel = QueryChannel();
  if (channel == nullptr) return kFailed;
  try {
    // All three texts are converted before the send, so a conversion that runs out of memory
    // leaves nothing sent.
    SendKind11Command(channel, a, b, c);
  } catch (const std::bad_alloc&) {
  }
  return kFailed;
}
