// Reads the lines typed at the interactive prompt: with line editing and a history of the
// session's lines when the program was built with GNU readline, plain lines otherwise.
//
// Owned by the program; one thread.
#pragma once

#include <memory>
#include <string>

namespace yxhosttool {

class LineReader {
 public:
  virtual ~LineReader() = default;
  // False at the end of input.
  virtual bool Read(const std::string& prompt, std::string* line) = 0;
};

std::unique_ptr<LineReader> MakePromptReader();
// "readline" or "plain".
const char* PromptKind();

}  // namespace yxhosttool
