// Splits one command line of a session into words: runs of non-blank characters, in which
// pieces in double quotes may hold blanks and the escapes \" \\ \n \t \r and \xNN. Each word
// keeps where it began, so that a command can take the rest of the line as it stands (an XML
// text, a note).
//
// Plain values; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace yxhosttool {

struct Word {
  std::string text;
  bool quoted = false;
  size_t begin = 0;  // offset of the word's first character in the line
};

struct SplitResult {
  std::vector<Word> words;
  std::string error;  // empty when the line was read whole
};

SplitResult SplitWords(std::string_view line);

// The line from `begin` on, without trailing blanks.
std::string RestOfLine(std::string_view line, size_t begin);

// A text as a session writes it back: bare when it is a plain word, quoted with escapes otherwise.
std::string QuoteWord(std::string_view text);

// An output line with narrow texts of another code page made readable: a quoted piece that is
// not well-formed UTF-8 has each of its bytes from 0x80 up written as \xNN, the escape a script
// writes in quotes; elsewhere only the bytes outside well-formed sequences are.
std::string EscapeNonUtf8(std::string_view line);

}  // namespace yxhosttool
