/*
 * Turns records and session lines into single-line JSON objects, built by hand as strings. Each
 * text goes through JsonString, which first checks the whole of it with Utf8Length, then copies it
 * sequence by sequence or, if one byte is wrong, escapes it byte by byte. AppendEscaped handles
 * the characters JSON does not allow bare, so a newline in a text cannot break the one-line form.
 */
#include "tools/yxprop-host/json_line.h"

#include <cstdio>

namespace yxhosttool {

namespace {

// The length of the well-formed UTF-8 sequence at `at`; 0 when there is none.
size_t Utf8Length(std::string_view text, size_t at) {
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  uint32_t least = 0;
  if (lead < 0x80) return 1;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    least = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  // Keeps the lead's payload bits: for C3 A9 the mask is 0x1F, giving 3, and the next byte makes
  // (3 << 6) | 0x29 = 0xE9.
  uint32_t code = lead & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 gives 0, below 0x800), surrogates, and codes past the Unicode
  // range.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void AppendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (c < 0x20) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
    out += escaped;
    return;
  }
  out += static_cast<char>(c);
}

}  // namespace

std::string JsonString(std::string_view text) {
  // A text that is not UTF-8 throughout is a narrow text of another code page: every one of its
  // bytes from 0x80 up is escaped, even where some happen to form UTF-8.
  bool wellFormed = true;
  for (size_t at = 0; at < text.size() && wellFormed;) {
    const size_t length = Utf8Length(text, at);
    wellFormed = length != 0;
    at += length;
  }
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    // In ill-formed text a length of 0 marks a byte from 0x80 up; E9 is written as \\xe9, which a
    // JSON reader takes as \xe9.
    const size_t length = wellFormed ? Utf8Length(text, at) : (text[at] & 0x80) ? 0 : 1;
    if (length == 1) {
      AppendEscaped(out, static_cast<unsigned char>(text[at]));
    } else if (length > 1) {
      out.append(text.substr(at, length));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\\\x%02x", static_cast<unsigned char>(text[at]));
      out += escaped;
      at += 1;
      continue;
    }
    at += length;
  }
  return out + "\"";
}

std::string JsonLine(const yxharness::Record& record) {
  // Splits at the first dot: channel.OnQueryInfo gives area channel and call OnQueryInfo; without
  // a dot the call is empty.
  const size_t dot = record.kind.find('.');
  const std::string_view kind = record.kind;
  const std::string_view area = dot == std::string::npos ? kind : kind.substr(0, dot);
  const std::string_view call =
      dot == std::string::npos ? std::string_view() : kind.substr(dot + 1);
  std::string out = "{\"time\":" + std::to_string(record.ms) +
                    ",\"thread\":" + JsonString(record.thread) + ",\"area\":" + JsonString(area) +
                    ",\"call\":" + JsonString(call) + ",\"fields\":{";
  bool first = true;
  for (const yxharness::Field& field : record.fields) {
    if (!first) out += ",";
    first = false;
    out += JsonString(field.name) + ":" + (field.value ? JsonString(*field.value) : "null");
  }
  return out + "}}";
}

std::string JsonSessionLine(int64_t ms, std::string_view call, std::string_view text) {
  return "{\"time\":" + std::to_string(ms) +
         ",\"thread\":\"main\",\"area\":\"session\",\"call\":" + JsonString(call) +
         ",\"fields\":{\"text\":" + JsonString(text) + "}}";
}

}  // namespace yxhosttool
