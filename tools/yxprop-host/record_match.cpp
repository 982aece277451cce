/*
 * Reads record patterns from command words, tests records against them and writes them back as
 * text. ParseRecordMatch fills the pattern, Matches needs the kind and every field test to hold,
 * and Describe returns the same notation for messages. On an error ParseRecordMatch may leave the
 * pattern half filled, so it must not be used then.
 */
#include "tools/yxprop-host/record_match.h"

#include "tools/yxprop-host/words.h"

namespace yxhosttool {

bool RecordMatch::Matches(const yxharness::Record& record) const {
  if (prefix ? record.kind.rfind(kind, 0) != 0 : record.kind != kind) return false;
  for (const FieldTest& test : fields) {
    const bool onThread = test.name == "on" && !record.Has("on");
    // A missing field fails even a null test; only a field that is there with no value matches
    // null.
    if (!onThread && !record.Has(test.name)) return false;
    const std::optional<std::string> value =
        onThread ? std::optional<std::string>(record.thread) : record.Get(test.name);
    if (test.null) {
      if (value) return false;
    } else if (!value) {
      return false;
    } else if (test.contains ? value->find(test.value) == std::string::npos
                             : *value != test.value) {
      return false;
    }
  }
  return true;
}

std::string RecordMatch::Describe() const {
  std::string text = kind + (prefix ? "*" : "");
  for (const FieldTest& test : fields) {
    text += " " + test.name + (test.contains ? "~=" : "=") +
            (test.null ? std::string("null") : QuoteWord(test.value));
  }
  return text;
}

std::string ParseRecordMatch(const Args& args, size_t from, RecordMatch* match) {
  if (from >= args.Count()) return "a record kind is missing";
  std::string kind = args.At(from);
  if (!kind.empty() && kind.back() == '*') {
    match->prefix = true;
    kind.pop_back();
  }
  if (kind.empty()) return "a record kind is missing";
  match->kind = kind;
  for (size_t i = from + 1; i < args.Count(); ++i) {
    const std::string& word = args.At(i);
    const size_t equals = word.find('=');
    if (equals == std::string::npos || equals == 0) {
      return "'" + word + "' is not NAME=VALUE or NAME~=TEXT";
    }
    FieldTest test;
    // For text~=abc the first '=' is at 5 and '~' at 4, so the name is text and the value abc;
    // later '=' signs stay in the value.
    test.contains = word[equals - 1] == '~';
    test.name = word.substr(0, test.contains ? equals - 1 : equals);
    test.value = word.substr(equals + 1);
    // Only an unquoted word can say null: "name=null" quoted as a whole is the text null.
    test.null = !test.contains && test.value == "null" && !args.Quoted(i);
    if (test.name.empty()) return "'" + word + "' has no field name";
    match->fields.push_back(std::move(test));
  }
  return {};
}

}  // namespace yxhosttool
