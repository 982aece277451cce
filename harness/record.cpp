/*
 * Finds named fields in a record, reads them as text or numbers, and prints a record on one line.
 * Each lookup goes through Find, so the first field wins when a name occurs twice. ToLine passes
 * the values in vector order to AppendValue, while the F helpers build fields and keep a null text
 * (nullopt) apart from an empty one.
 */
#include "harness/record.h"

#include <cctype>
#include <charconv>
#include <cstdio>

#include "platform/code_page.h"

namespace yxharness {

namespace {

// The result points into `fields` and is valid only while that vector is unchanged.
const Field* Find(const std::vector<Field>& fields, std::string_view name) {
  for (const Field& field : fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// may hold for bytes from 0x80.
bool IsBareChar(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == ':' || c == '/' ||
         c == '@' || c == '+';
}

// A value that reads back unambiguously: bare when it is a plain word (and not "null"), quoted
// with escapes otherwise.
void AppendValue(std::string& out, const std::optional<std::string>& value) {
  if (!value) {
    out += "null";
    return;
  }
  // An empty text and the text "null" are quoted, giving name="" and name="null", so neither can
  // be taken for the bare null of a null value.
  bool bare = !value->empty() && *value != "null";
  for (unsigned char c : *value) bare = bare && IsBareChar(c);
  if (bare) {
    out += *value;
    return;
  }
  out += '"';
  for (unsigned char c : *value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Byte 0x1b becomes the four characters \x1b. Bytes from 0x80 up are kept as they are, so
        // UTF-8 text stays readable.
        if (c < 0x20 || c == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

std::optional<std::string> Record::Get(std::string_view name) const {
  const Field* field = Find(fields, name);
  if (field == nullptr) return std::nullopt;
  return field->value;
}

std::string Record::Text(std::string_view name) const { return Get(name).value_or(""); }

bool Record::Has(std::string_view name) const { return Find(fields, name) != nullptr; }

bool Record::IsNull(std::string_view name) const {
  const Field* field = Find(fields, name);
  return field != nullptr && !field->value;
}

std::optional<int64_t> Record::Int(std::string_view name) const {
  const std::optional<std::string> value = Get(name);
  if (!value || value->empty()) return std::nullopt;
  int64_t number = 0;
  const char* end = value->data() + value->size();
  auto [last, error] = std::from_chars(value->data(), end, number);
  // The whole text must be a number: "12" gives 12, but "12ms" stops before the end and gives
  // nullopt, as do "+12", " 12" and values beyond int64_t.
  if (error != std::errc() || last != end) return std::nullopt;
  return number;
}

std::string Record::ToLine(bool withTime) const {
  std::string line;
  if (withTime) {
    line += std::to_string(ms);
    line += ' ';
  }
  line += kind;
  for (const Field& field : fields) {
    line += ' ';
    // Only values are escaped; kinds and field names go out as they are, so they must not contain
    // spaces or '='.
    line += field.name;
    line += '=';
    AppendValue(line, field.value);
  }
  return line;
}

Field F(std::string name, std::string value) { return Field{std::move(name), std::move(value)}; }

Field F(std::string name, const char* value) {
  if (value == nullptr) return NullField(std::move(name));
  return Field{std::move(name), std::string(value)};
}

Field F(std::string name, int64_t value) { return Field{std::move(name), std::to_string(value)}; }

Field F(std::string name, std::u16string_view value) {
  return Field{std::move(name), yxplatform::WideToUtf8(value)};
}

Field NullField(std::string name) { return Field{std::move(name), std::nullopt}; }

Field WideField(std::string name, const char16_t* value) {
  if (value == nullptr) return NullField(std::move(name));
  return F(std::move(name), std::u16string_view(value));
}

}  // namespace yxharness
