// The prompt without a line-editing library: plain lines from standard input.
#include <iostream>
#include <memory>

#include "tools/yxprop-host/line_reader.h"

namespace yxhosttool {

namespace {

class PlainReader final : public LineReader {
 public:
  bool Read(const std::string& prompt, std::string* line) override {
    std::cout << prompt << std::flush;
    return static_cast<bool>(std::getline(std::cin, *line));
  }
};

}  // namespace

std::unique_ptr<LineReader> MakePromptReader() { return std::make_unique<PlainReader>(); }

const char* PromptKind() { return "plain"; }

}  // namespace yxhosttool
