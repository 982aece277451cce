// One call of the module on a query channel, with copies of everything it passed, as the harness
// records it. A plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "harness/server_rules.h"
#include "host/string_map.h"

namespace yxharness {

// A text or map that was a null pointer is nullopt.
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
};

}  // namespace yxharness
