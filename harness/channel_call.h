// The five operations of a query channel and one call of the module on one, with copies of
// everything it passed: the record both the harness's channel and the recording channel double
// keep. A plain value; any thread. Header-only, so that the doubles need not link the harness.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/string_map.h"

namespace yxharness {

// The query channel's operations, in interface order.
enum class ChannelOp {
  kSendElementQuery,
  kSendQuery,
  kSendKindQuery,
  kSendKindCommand,
  kSendQueryWithId,
};
inline constexpr int kChannelOpCount = 5;

// "SendElementQuery", "SendQuery", ...
inline const char* ChannelOpName(ChannelOp op) {
  switch (op) {
    case ChannelOp::kSendElementQuery:
      return "SendElementQuery";
    case ChannelOp::kSendQuery:
      return "SendQuery";
    case ChannelOp::kSendKindQuery:
      return "SendKindQuery";
    case ChannelOp::kSendKindCommand:
      return "SendKindCommand";
    case ChannelOp::kSendQueryWithId:
      return "SendQueryWithId";
  }
  return "?";
}

// A text or map that was a null pointer is nullopt. The factories copy a call's arguments;
// whoever takes the call fills in result and assignedId.
struct ChannelCall {
  ChannelOp op = ChannelOp::kSendQuery;
  int32_t kind = 0;               // SendKindQuery, SendKindCommand
  std::optional<std::string> id;  // SendQueryWithId's id
  std::optional<std::string> to;
  std::optional<std::string> type;
  std::optional<std::string> element;  // SendElementQuery
  std::optional<std::string> xmlns;
  std::optional<std::string> text;  // SendKindCommand's first text
  std::optional<std::string> text1, text2, text3, text4;
  std::optional<StringMap> attributes;
  std::optional<StringMap> extra;
  bool idBuffer = false;      // an id buffer was passed
  bool extraPointer = false;  // SendKindCommand's pointer was not null
  std::string assignedId;     // written into the id buffer; "" when none
  int32_t result = 0;

  // The id the stanza goes out with: the caller's for SendQueryWithId, else the one handed out
  // ("" for a command, or when none was).
  std::string SentId() const {
    return op == ChannelOp::kSendQueryWithId ? id.value_or("") : assignedId;
  }

  static ChannelCall ElementQuery(const char* to, const char* type, const char* element,
                                  const char* xmlns, const StringMap* attributes,
                                  const char* idOut) {
    ChannelCall call;
    call.op = ChannelOp::kSendElementQuery;
    call.to = Copy(to);
    call.type = Copy(type);
    call.element = Copy(element);
    call.xmlns = Copy(xmlns);
    call.attributes = Copy(attributes);
    call.idBuffer = idOut != nullptr;
    return call;
  }
  static ChannelCall Query(const char* to, const char* type, const char* xmlns,
                           const StringMap* attributes, const StringMap* extra,
                           const char* idOut) {
    ChannelCall call;
    call.op = ChannelOp::kSendQuery;
    call.to = Copy(to);
    call.type = Copy(type);
    call.xmlns = Copy(xmlns);
    call.attributes = Copy(attributes);
    call.extra = Copy(extra);
    call.idBuffer = idOut != nullptr;
    return call;
  }
  static ChannelCall KindQuery(int32_t kind, const char* type, const char* text1,
                               const char* text2, const char* text3, const char* text4,
                               const char* idOut) {
    ChannelCall call;
    call.op = ChannelOp::kSendKindQuery;
    call.kind = kind;
    call.type = Copy(type);
    call.text1 = Copy(text1);
    call.text2 = Copy(text2);
    call.text3 = Copy(text3);
    call.text4 = Copy(text4);
    call.idBuffer = idOut != nullptr;
    return call;
  }
  static ChannelCall KindCommand(int32_t kind, const char* text, const char* text1,
                                 const char* text2, const char* text3, const void* extra) {
    ChannelCall call;
    call.op = ChannelOp::kSendKindCommand;
    call.kind = kind;
    call.text = Copy(text);
    call.text1 = Copy(text1);
    call.text2 = Copy(text2);
    call.text3 = Copy(text3);
    call.extraPointer = extra != nullptr;
    return call;
  }
  static ChannelCall QueryWithId(const char* id, const char* to, const char* type,
                                 const char* xmlns, const StringMap* attributes,
                                 const StringMap* extra) {
    ChannelCall call;
    call.op = ChannelOp::kSendQueryWithId;
    call.id = Copy(id);
    call.to = Copy(to);
    call.type = Copy(type);
    call.xmlns = Copy(xmlns);
    call.attributes = Copy(attributes);
    call.extra = Copy(extra);
    return call;
  }

 private:
  static std::optional<std::string> Copy(const char* text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
  }
  static std::optional<StringMap> Copy(const StringMap* map) {
    if (map == nullptr) return std::nullopt;
    return *map;
  }
};

}  // namespace yxharness
