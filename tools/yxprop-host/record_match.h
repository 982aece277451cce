// A pattern for timeline records, as `expect` and `wait` write it: a kind (a trailing '*'
// matches every kind that begins with the rest) and field tests, each NAME=VALUE (the field has
// exactly that text; a bare null matches a null field) or NAME~=TEXT (the field contains TEXT).
// The test "on=THREAD" looks at the thread that made the record (main, channel, worker,
// refresh, a host thread of the script) unless the record has a field named "on".
//
// A plain value; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "harness/record.h"
#include "tools/yxprop-host/args.h"

namespace yxhosttool {

struct FieldTest {
  std::string name;
  std::string value;
  bool contains = false;
  bool null = false;
};

struct RecordMatch {
  std::string kind;
  bool prefix = false;
  std::vector<FieldTest> fields;

  bool Matches(const yxharness::Record& record) const;
  // As written back in messages.
  std::string Describe() const;
};

// Reads a pattern from argument `from` on; "" on success, else what is wrong.
std::string ParseRecordMatch(const Args& args, size_t from, RecordMatch* match);

}  // namespace yxhosttool
