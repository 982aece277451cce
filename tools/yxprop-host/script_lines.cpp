/*
 * Walks the script once, cutting at each newline and joining a line to the command before it when
 * that one ended in a backslash.
 */
#include "tools/yxprop-host/script_lines.h"

namespace yxhosttool {

std::vector<ScriptLine> ScriptLines(std::string_view script) {
  std::vector<ScriptLine> lines;
  int number = 0;
  bool continuing = false;
  size_t at = 0;
  while (at < script.size()) {
    size_t end = script.find('\n', at);
    if (end == std::string_view::npos) end = script.size();
    std::string_view text = script.substr(at, end - at);
    at = end + 1;
    ++number;
    // Goes first, so that a backslash before a CR LF still continues the line.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    const bool goesOn = !text.empty() && text.back() == '\\';
    if (goesOn) text.remove_suffix(1);
    if (continuing) {
      lines.back().text += '\n';
      lines.back().text += text;
    } else {
      lines.push_back({number, std::string(text)});
    }
    continuing = goesOn;
  }
  return lines;
}

}  // namespace yxhosttool
