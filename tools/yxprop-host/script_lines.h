// Cuts a session script into its command lines, each with the number of the line it starts on.
// A line that ends with a backslash goes on on the next line (the backslash and the line break
// become one newline inside the command), so that a long stanza can be written over several lines.
//
// Free functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace yxhosttool {

struct ScriptLine {
  int number = 0;  // 1 for the script's first line
  std::string text;
};

std::vector<ScriptLine> ScriptLines(std::string_view script);

}  // namespace yxhosttool
