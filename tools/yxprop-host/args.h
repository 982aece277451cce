// The words of one session command after its name, with readers that turn a word into a number
// or a flag and say in plain words what is wrong when they cannot.
//
// A plain value made for one command; one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/yxprop-host/words.h"

namespace yxhosttool {

class Args {
 public:
  // `words[0]` is the command's name.
  Args(std::string line, std::vector<Word> words);

  const std::string& Name() const { return words_.front().text; }
  // The number of words after the name.
  size_t Count() const { return words_.size() - 1; }
  // Word `i` after the name (0 is the first argument).
  const std::string& At(size_t i) const { return words_[i + 1].text; }
  bool Quoted(size_t i) const { return words_[i + 1].quoted; }
  // The line from argument `i` on, as written (quotes and all).
  std::string Rest(size_t i) const;
  const std::string& Line() const { return line_; }

  // Parsed numbers; nullopt when the word is not a whole decimal number in range.
  std::optional<int64_t> Int(size_t i) const;
  std::optional<int32_t> Int32(size_t i) const;

 private:
  std::string line_;
  std::vector<Word> words_;
};

// "42" -> 42; nullopt for anything that is not a whole decimal number (a sign is allowed).
std::optional<int64_t> ParseInt(std::string_view text);

}  // namespace yxhosttool
