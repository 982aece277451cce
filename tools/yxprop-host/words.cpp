/*
 * Turns a command line into words and writes texts back in the same quoting. SplitWords walks the
 * line with one offset, which ReadQuoted moves past each quoted piece; the first error ends the
 * split. QuoteWord writes only escapes that ReadQuoted understands, so a text it wrote splits back
 * into the same word. EscapeNonUtf8 serves output lines and relies on Utf8SequenceAt to tell which
 * bytes must become \xNN.
 */
#include "tools/yxprop-host/words.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace yxhosttool {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The digit's value from 0 to 15, or -1, which ReadQuoted tests to refuse an escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted word starting at line[at] == '"'; advances `at` past the closing quote.
std::string ReadQuoted(std::string_view line, size_t& at, std::string& text) {
  ++at;
  while (at < line.size()) {
    const char c = line[at];
    if (c == '"') {
      ++at;
      return {};
    }
    if (c != '\\') {
      text += c;
      ++at;
      continue;
    }
    // The escape needs a second character; this check keeps the read below inside the line.
    if (at + 1 >= line.size()) return "a backslash ends the line inside quotes";
    const char escaped = line[at + 1];
    at += 2;
    switch (escaped) {
      case '"': text += '"'; break;
      case '\\': text += '\\'; break;
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      case 'x': {
        // `at` already stands after the x, and each digit is bounds-checked before it is read. For
        // \x4a, 4 * 16 + 10 gives 74, the letter J.
        const int high = at < line.size() ? HexValue(line[at]) : -1;
        const int low = at + 1 < line.size() ? HexValue(line[at + 1]) : -1;
        if (high < 0 || low < 0) return "\\x needs two hexadecimal digits";
        text += static_cast<char>(high * 16 + low);
        at += 2;
        break;
      }
      default: return std::string("unknown escape \\") + escaped;
    }
  }
  return "a quoted text is not closed";
}

// The length of the well-formed UTF-8 sequence at text[at] (1 to 4); 0 when there is none.
size_t Utf8SequenceAt(std::string_view text, size_t at) {
  // Through unsigned char, since a plain char may be signed and bytes from 0x80 up would then
  // compare as negative.
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // Bounds for the second byte only. Lead 0xe0 or 0xf0 raises the lower one to shut out overlong
  // forms, and 0xf4 lowers the upper one to stop at U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;  // no UTF-16 surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
  }
  return length;
}

}  // namespace

std::string EscapeNonUtf8(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  size_t at = 0;
  while (at < line.size()) {
    size_t end = at + 1;  // one byte outside quotes; a whole quoted piece with its quotes
    if (line[at] == '"') {
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
      // Takes in the closing quote. The cap matters when the quote is missing or a final backslash
      // has carried `end` past the line.
      end = std::min(end + 1, line.size());
    }
    const std::string_view piece = line.substr(at, end - at);
    // One bad byte condemns the whole quoted piece: with c3 a9 ff inside the quotes, all three
    // bytes are escaped, though c3 a9 alone would be a valid sequence.
    bool wellFormed = true;
    for (size_t i = 0; i < piece.size() && wellFormed;) {
      const size_t length = Utf8SequenceAt(piece, i);
      wellFormed = length != 0;
      i += length;
    }
    for (size_t i = 0; i < piece.size();) {
      const size_t length = Utf8SequenceAt(piece, i);
      if (length == 1 || (length > 1 && wellFormed)) {
        out.append(piece.substr(i, length));
        i += length;
        continue;
      }
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(piece[i]));
      out += escaped;
      ++i;
    }
    at = end;
  }
  return out;
}

SplitResult SplitWords(std::string_view line) {
  SplitResult result;
  size_t at = 0;
  while (at < line.size()) {
    if (IsBlank(line[at])) {
      ++at;
      continue;
    }
    Word word;
    // For a word that opens with a quote this is the quote's own offset, so RestOfLine from here
    // keeps the quoting.
    word.begin = at;
    // A word runs to the next blank; quoted pieces inside it may hold blanks (name="a b").
    while (at < line.size() && !IsBlank(line[at])) {
      if (line[at] != '"') {
        word.text += line[at++];
        continue;
      }
      word.quoted = true;
      result.error = ReadQuoted(line, at, word.text);
      // Words finished before the error stay in the result, so callers must look at `error` first.
      if (!result.error.empty()) return result;
    }
    result.words.push_back(std::move(word));
  }
  return result;
}

// Blanks at `begin` itself are kept; an offset at or past the end gives an empty text.
std::string RestOfLine(std::string_view line, size_t begin) {
  if (begin >= line.size()) return {};
  std::string_view rest = line.substr(begin);
  while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
  return std::string(rest);
}

std::string QuoteWord(std::string_view text) {
  // An empty text must be written as "" because SplitWords would otherwise see no word at all.
  bool bare = !text.empty();
  for (unsigned char c : text) bare = bare && (std::isgraph(c) != 0) && c != '"' && c != '\\';
  if (bare) return std::string(text);
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        // Other control bytes become \xNN; bytes from 0x80 up pass through unchanged.
        if (c < 0x20 || c == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace yxhosttool
