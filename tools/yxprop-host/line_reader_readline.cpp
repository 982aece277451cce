// The prompt on GNU readline: line editing, and every non-blank line kept in the history.
#include <readline/history.h>
#include <readline/readline.h>

#include <cstdlib>
#include <memory>

#include "tools/yxprop-host/line_reader.h"

namespace yxhosttool {

namespace {

class ReadlineReader final : public LineReader {
 public:
  ReadlineReader() { using_history(); }
  ~ReadlineReader() override { clear_history(); }

  bool Read(const std::string& prompt, std::string* line) override {
    const std::unique_ptr<char, decltype(&std::free)> text(readline(prompt.c_str()), &std::free);
    if (!text) return false;
    *line = text.get();
    if (line->find_first_not_of(" \t") != std::string::npos) add_history(text.get());
    return true;
  }
};

}  // namespace

std::unique_ptr<LineReader> MakePromptReader() { return std::make_unique<ReadlineReader>(); }

const char* PromptKind() { return "readline"; }

}  // namespace yxhosttool
