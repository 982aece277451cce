// Tells whether a text is well-formed XML, and where it is not, so that a session can refuse a
// malformed document or stanza before it reaches the module.
//
// A free function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace yxhosttool {

// "" when `utf8` is one well-formed XML document; else what is wrong and where
// ("line 1, column 12: mismatched tag").
std::string CheckXml(std::string_view utf8);

}  // namespace yxhosttool
