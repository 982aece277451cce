/*
 * Gives the session's handlers a split command line, where argument i is words_[i + 1] because the
 * command's name comes first, and sends every number through ParseInt.
 */
#include "tools/yxprop-host/args.h"

#include <charconv>
#include <limits>

namespace yxhosttool {

Args::Args(std::string line, std::vector<Word> words)
    : line_(std::move(line)), words_(std::move(words)) {}

std::string Args::Rest(size_t i) const {
  // Past the last argument the rest is empty, so a bare `note` may ask for Rest(0).
  if (i + 1 >= words_.size()) return {};
  return RestOfLine(line_, words_[i + 1].begin);
}

std::optional<int64_t> Args::Int(size_t i) const {
  if (i >= Count()) return std::nullopt;
  return ParseInt(At(i));
}

std::optional<int32_t> Args::Int32(size_t i) const {
  const std::optional<int64_t> value = Int(i);
  if (!value || *value < std::numeric_limits<int32_t>::min() ||
      *value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(*value);
}

std::optional<int64_t> ParseInt(std::string_view text) {
  // std::from_chars accepts a minus but no plus, so "+7200" becomes "7200" first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || last != end) return std::nullopt;
  return value;
}

}  // namespace yxhosttool
