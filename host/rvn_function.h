// Free functions of the host library YXCommon: logging, contact id helpers, and what the host
// knows of the signed-in user. Any thread.
//
// A full contact id is user@domain, optionally followed by /resource.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/app_core.h"
#include "host/host_api.h"

namespace RVNFunction {

// The product mode.
enum ERVNMODE : int32_t {
  RVN_MODE_E = 0,
  RVN_MODE_P = 1,
  RVN_MODE_M = 2,
  RVN_MODE_MM = 21,
};

// One log line.
YX_HOST_API int32_t WriteLog(const char16_t* text);
// One log line through the host.
YX_HOST_API int32_t WriteLog(IAPP_interface::IAppCore* core, const char16_t* text, int32_t level);
// One log line made from a printf-style format: %d (int32_t), %s (const char16_t*), %%.
YX_HOST_API int32_t WriteLogFormat(const char16_t* format, ...);

// Completes an id without domain with the signed-in user's domain, keeping a resource.
YX_HOST_API int32_t FillFullUID(std::u16string& uid);
// The completed id without its resource part. Throws std::bad_alloc when it cannot be made.
YX_HOST_API std::u16string GetFullUIDWithOutRes(const char16_t* uid);
// The resource part; empty when there is none.
YX_HOST_API std::u16string GetUIDResource(const char16_t* uid);
// Non-zero when the id's resource begins with "yxweb" (letter case included).
YX_HOST_API int32_t IsWebResource(const char16_t* uid);

YX_HOST_API int32_t QueryMyUID(IAPP_interface::IAppCore* core, std::u16string& out);
// The organisation id; empty when unknown. Non-zero when known.
YX_HOST_API int32_t QueryCorpInfo2(IAPP_interface::IAppCore* core, std::u16string& out);
YX_HOST_API int32_t IsVIPUser(IAPP_interface::IAppCore* core);
YX_HOST_API int32_t GetAppVersion(std::u16string& out);
YX_HOST_API ERVNMODE GetRVNMode();
YX_HOST_API ERVNMODE QueryRVNMode();

// Splits `text` at `separator` into `out` (appended); empty segments are left out. Returns the
// number of segments appended.
YX_HOST_API int32_t GetStringList(const char16_t* text, std::vector<std::u16string>& out,
                                  const char16_t* separator, int32_t flags);

// Tells the host that an ACL refresh has ended.
YX_HOST_API void ACLUpdateEventNotify();

}  // namespace RVNFunction
