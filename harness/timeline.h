// The one record of everything observable that happens in the harness: every call the module
// makes on the host, every channel send, event, log line and contact tree write, in the order it
// happened.
//
// Owned by the Harness; every thread adds to it at the same time. One mutex guards the records;
// waiters are woken on every addition. The listener (for a program that prints effects as they
// happen) and the predicates of the waits are called with the mutex held, the listener in
// timeline order: neither may call the harness.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/mutex.h"
#include "harness/record.h"

namespace yxharness {

using RecordPredicate = std::function<bool(const Record&)>;
using RecordListener = std::function<void(const Record&)>;

// Every wait lasts its time multiplied by the run's pace (harness/wait_pace.h).
inline constexpr std::chrono::milliseconds kDefaultWait{5000};

class Timeline {
 public:
  Timeline();
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  // Appends a record stamped with the time since the start; returns its position.
  uint64_t Add(std::string kind, std::vector<Field> fields);

  std::vector<Record> Snapshot() const;
  // Records from position `from` on.
  std::vector<Record> Since(uint64_t from) const;
  // Records of one kind (exact match), or of every kind beginning with `prefix`.
  std::vector<Record> OfKind(std::string_view kind, uint64_t from = 0) const;
  std::vector<Record> WithPrefix(std::string_view prefix, uint64_t from = 0) const;
  // The position the next record will get.
  uint64_t Size() const;
  size_t Count(const RecordPredicate& predicate, uint64_t from = 0) const;
  size_t CountKind(std::string_view kind, uint64_t from = 0) const;

  // Waits until a record at position `from` or later satisfies `predicate`; the first such.
  // nullopt when `timeout` passed first.
  std::optional<Record> WaitFor(const RecordPredicate& predicate,
                                std::chrono::milliseconds timeout = kDefaultWait,
                                uint64_t from = 0) const;
  std::optional<Record> WaitForKind(std::string_view kind,
                                    std::chrono::milliseconds timeout = kDefaultWait,
                                    uint64_t from = 0) const;
  // Waits until at least `count` records at `from` or later satisfy `predicate`.
  bool WaitForCount(const RecordPredicate& predicate, size_t count,
                    std::chrono::milliseconds timeout = kDefaultWait, uint64_t from = 0) const;

  // Every record, one ToLine() per line.
  std::string Dump(bool withTime = true) const;

  void SetListener(RecordListener listener);

  // Milliseconds since the start.
  int64_t ElapsedMs() const;

 private:
  const std::chrono::steady_clock::time_point start_;
  mutable Mutex mutex_;
  mutable yxplatform::ConditionVariable added_{&mutex_};
  std::vector<Record> records_ YX_GUARDED_BY(mutex_);
  RecordListener listener_ YX_GUARDED_BY(mutex_);
};

// Predicates.
RecordPredicate KindIs(std::string kind);
// Kind matches and every given field has the given text.
RecordPredicate KindWith(std::string kind, std::vector<std::pair<std::string, std::string>> fields);

}  // namespace yxharness
