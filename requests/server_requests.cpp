/*
 * Turns each request into one send on the query channel. Every public method first asks the
 * channel source for the current channel and gives up with kFailed when there is none, before it
 * reads the host or converts text. The knowledge-base and advertisement queries then go through a
 * helper that gathers values from RVNFunction into a StringMap and returns the channel's own
 * result; the command and the kind-23 request call the channel directly.
 */
#include "requests/server_requests.h"

#include <new>
#include <string>

#include "host/contract_names.h"
#include "host/result_codes.h"
#include "host/rvn_function.h"
#include "host/str_conv.h"
#include "host/string_map.h"
#include "platform/code_page.h"

namespace yxprop {
namespace {

constexpr int32_t kCommandKind = 11;
constexpr int32_t kPredefinedRequestKind = 23;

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
      return nullptr;
  }
}

// The advertisement query knows mode 21 as well.
const char* AdvertisementModeText(RVNFunction::ERVNMODE mode) {
  // Tested first because the shared switch has no case for it and would return null, which drops
  // the attribute "t".
  if (mode == RVNFunction::RVN_MODE_MM) return "mm";
  return KnowledgeBaseModeText(mode);
}

int32_t SendKnowledgeBaseQuery(IQueryInfo* channel, IAPP_interface::IAppCore* core) {
  std::u16string corpId;
  RVNFunction::QueryCorpInfo2(core, corpId);
  if (corpId.empty()) return kFailed;
  StringMap attributes;
  attributes["cid"] = yxplatform::WideToAnsi(corpId);
  // A mode without a text leaves the attribute out and the query still goes: RVN_MODE_MM yields
  // null here, so only "cid" is sent.
  if (const char* mode = KnowledgeBaseModeText(RVNFunction::GetRVNMode())) {
    attributes["type"] = mode;
  }
  const StringMap extra;
  char id[kQueryIdSize] = {};
  return channel->SendQuery(nullptr, kIqGet, kKnowledgeBaseNamespace, &attributes, &extra, id);
}

int32_t SendAdvertisementQuery(IQueryInfo* channel, IAPP_interface::IAppCore* core) {
  // Checked before any attribute is built, so a VIP user costs a log line and no send.
  if (RVNFunction::IsVIPUser(core)) {
    RVNFunction::WriteLog(core, u"VIP User no ad", 0);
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
  return channel->SendElementQuery(nullptr, kIqGet, kAdvertisementElement, kAdvertisementNamespace,
                                   &attributes, id);
}

}  // namespace

int32_t ServerRequests::QueryKnowledgeBase() {
  IQueryInfo* channel = channels_.QueryChannel();
  if (channel == nullptr) return kFailed;
  // Any failure, an allocation's too, is the guard's -1 at the entry.
  return SendKnowledgeBaseQuery(channel, host_.Core());
}

int32_t ServerRequests::QueryAdvertisement() {
  IQueryInfo* channel = channels_.QueryChannel();
  if (channel == nullptr) return kFailed;
  return SendAdvertisementQuery(channel, host_.Core());
}

int32_t ServerRequests::SendCommand(const char16_t* a, const char16_t* b, const char16_t* c) {
  IQueryInfo* channel = channels_.QueryChannel();
  if (channel == nullptr) return kFailed;
  // The converted strings are locals, so the pointers handed to the channel are good only until
  // this method returns.
  const std::string ansiA = yxplatform::WideToAnsi(yxplatform::WideView(a));
  const std::string ansiB = yxplatform::WideToAnsi(yxplatform::WideView(b));
  std::string utf8C;
  CStrConv::unicode_2_utf8(utf8C, c);
  // The order changes here: c goes before b, and c alone is UTF-8.
  channel->SendKindCommand(kCommandKind, nullptr, ansiA.c_str(), utf8C.c_str(), ansiB.c_str(),
                           nullptr);
  return kFailed;
}

int32_t ServerRequests::SendKind23Query() {
  IQueryInfo* channel = channels_.QueryChannel();
  if (channel == nullptr) return kFailed;
  // The id of the request is not kept.
  char id[kQueryIdSize] = {};
  return channel->SendKindQuery(kPredefinedRequestKind, kIqGet, nullptr, nullptr, nullptr, nullptr,
                                id);
}

}  // namespace yxprop
