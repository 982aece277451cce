/*
 * Runs a text through a fresh Expat parser in a single call and turns a failure into a message
 * with its position.
 */
#include "tools/yxprop-host/xml_check.h"

#include <expat.h>

#include <memory>

namespace yxhosttool {

std::string CheckXml(std::string_view utf8) {
  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate("UTF-8"), &XML_ParserFree);
  if (!parser) return "out of memory";
  // XML_Parse takes the length as an int, so a larger size would not survive the cast below.
  if (utf8.size() > static_cast<size_t>(INT32_MAX)) return "too long";
  if (XML_Parse(parser.get(), utf8.data(), static_cast<int>(utf8.size()), XML_TRUE) ==
      XML_STATUS_OK) {
    return {};
  }
  // Expat counts columns from 0, hence the 1 added.
  return "line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
         std::to_string(XML_GetCurrentColumnNumber(parser.get()) + 1) + ": " +
         XML_ErrorString(XML_GetErrorCode(parser.get()));
}

}  // namespace yxhosttool
