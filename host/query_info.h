// The host's query channel (module XMPPCore): sends IQs for the module and delivers the answers
// to the IIQueryInfoEvent it was created with. Texts are narrow and zero-terminated; an id buffer
// holds kQueryIdSize bytes. Only the operations the module uses are declared, in interface order.
//
// Made by CreateQueryInfo, ended by DestroyQueryInfo; no callback follows DestroyQueryInfo's
// return. The operations may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_api.h"
#include "host/query_info_event.h"
#include "host/string_map.h"

inline constexpr size_t kQueryIdSize = 128;

class IQueryInfo {
 public:
  virtual int32_t SendElementQuery(const char* to, const char* type, const char* element,
                                   const char* xmlns, const StringMap* attributes,
                                   char* idOut) = 0;
  // 0 when sent; `idOut` then holds the IQ's id.
  virtual int32_t SendQuery(const char* to, const char* type, const char* xmlns,
                            const StringMap* attributes, const StringMap* extra,
                            char* idOut) = 0;
  virtual int32_t SendKindQuery(int32_t kind, const char* type, const char* text1,
                                const char* text2, const char* text3, const char* text4,
                                char* idOut) = 0;
  virtual int32_t SendKindCommand(int32_t kind, const char* text, const char* text1,
                                  const char* text2, const char* text3, void* extra) = 0;
  // 0 when sent with the given id.
  virtual int32_t SendQueryWithId(const char* id, const char* to, const char* type,
                                  const char* xmlns, const StringMap* attributes,
                                  const StringMap* extra) = 0;

 protected:
  ~IQueryInfo() = default;
};

// Null when no channel can be had.
YX_HOST_API IQueryInfo* CreateQueryInfo(IIQueryInfoEvent* sink);
YX_HOST_API void DestroyQueryInfo(IQueryInfo* channel);
