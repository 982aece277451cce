// The JSON form of yxprop-host's output (--json): one object per line, so that other tools can
// read a session. A timeline record becomes
//   {"time":12,"thread":"channel","area":"channel","call":"OnQueryInfo","fields":{"type":"24"}}
// (field values are texts, or null for a null text, in the record's order); a line of the
// session itself (a command, a note, a check, an error) becomes the same shape with area
// "session".
//
// Plain functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "harness/record.h"

namespace yxhosttool {

std::string JsonLine(const yxharness::Record& record);
// `call` is one of command, note, pass, fail, error, text; `text` the line's words.
std::string JsonSessionLine(int64_t ms, std::string_view call, std::string_view text);
// A JSON string literal of `text`. A text that is not well-formed UTF-8 (a narrow text of another
// code page) has each byte from 0x80 up written as the four characters \xNN, as the text output
// shows them.
std::string JsonString(std::string_view text);

}  // namespace yxhosttool
