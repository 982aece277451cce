/*
 * Keeps an append-only list of records that threads add to, search and wait on. Add stamps a
 * record under the mutex and then wakes the waiters, which scan the live list from a position they
 * remember. Since copies the tail of the list, and the snapshot, filter and count methods work on
 * such copies without the lock. Predicates given to the waiting methods, and the listener, run
 * with the mutex held, so they must not call back into the timeline.
 */
#include "harness/timeline.h"

#include <utility>

#include "harness/thread_name.h"
#include "harness/wait_pace.h"
#include "platform/fault_injection.h"

namespace yxharness {

Timeline::Timeline() : start_(std::chrono::steady_clock::now()) {}

int64_t Timeline::ElapsedMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start_)
      .count();
}

uint64_t Timeline::Add(std::string kind, std::vector<Field> fields) {
  // Recording is the host's work: an injected allocation failure never strikes it.
  yxplatform::UncountedAllocations hostWork;
  Record record;
  // Read on the calling thread, which is the one being named.
  record.thread = ThisThreadName();
  record.kind = std::move(kind);
  record.fields = std::move(fields);
  uint64_t position = 0;
  {
    MutexLock lock(mutex_);
    // Stamped under the lock, so that times never go backwards along the timeline.
    record.ms = ElapsedMs();
    // The index doubles as `seq`. Since records are never removed, a returned position stays valid
    // as a `from` value; position + 1 starts just after this record.
    position = records_.size();
    record.seq = position;
    records_.push_back(std::move(record));
    // Called under the lock, so the listener sees records in `seq` order; a slow one holds up
    // every other thread that adds or reads.
    if (listener_) listener_(records_.back());
  }
  added_.NotifyAll();
  return position;
}

std::vector<Record> Timeline::Snapshot() const { return Since(0); }

std::vector<Record> Timeline::Since(uint64_t from) const {
  MutexLock lock(mutex_);
  // Also keeps the iterator arithmetic below within the vector when `from` lies past the end.
  if (from >= records_.size()) return {};
  return std::vector<Record>(records_.begin() + static_cast<std::ptrdiff_t>(from), records_.end());
}

std::vector<Record> Timeline::OfKind(std::string_view kind, uint64_t from) const {
  std::vector<Record> found;
  for (Record& record : Since(from)) {
    if (record.kind == kind) found.push_back(std::move(record));
  }
  return found;
}

std::vector<Record> Timeline::WithPrefix(std::string_view prefix, uint64_t from) const {
  std::vector<Record> found;
  for (Record& record : Since(from)) {
    // substr clamps to the length of the kind, so a kind shorter than the prefix just fails to
    // match, and an empty prefix matches every record.
    if (std::string_view(record.kind).substr(0, prefix.size()) == prefix) {
      found.push_back(std::move(record));
    }
  }
  return found;
}

uint64_t Timeline::Size() const {
  MutexLock lock(mutex_);
  return records_.size();
}

size_t Timeline::Count(const RecordPredicate& predicate, uint64_t from) const {
  size_t count = 0;
  for (const Record& record : Since(from)) {
    if (predicate(record)) ++count;
  }
  return count;
}

size_t Timeline::CountKind(std::string_view kind, uint64_t from) const {
  return OfKind(kind, from).size();
}

std::optional<Record> Timeline::WaitFor(const RecordPredicate& predicate,
                                        std::chrono::milliseconds timeout, uint64_t from) const {
  // Fixed once, so wakeups for records that don't match never extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + Paced(timeout);
  MutexLock lock(mutex_);
  // Kept across wakeups, so each record is tested once.
  uint64_t next = from;
  while (true) {
    for (; next < records_.size(); ++next) {
      if (predicate(records_[next])) return records_[next];
    }
    // Gives up only if the time is over and nothing is left to scan. A record added just as the
    // wait timed out still gets its test, because the loop goes round again.
    if (!added_.WaitUntil(deadline) && next >= records_.size()) return std::nullopt;
  }
}

std::optional<Record> Timeline::WaitForKind(std::string_view kind,
                                            std::chrono::milliseconds timeout,
                                            uint64_t from) const {
  const std::string wanted(kind);
  return WaitFor([&wanted](const Record& r) { return r.kind == wanted; }, timeout, from);
}

// Counts matches already present from `from` on, not just new ones. A `count` of 0 succeeds at
// once, and more matches than asked for also succeed.
bool Timeline::WaitForCount(const RecordPredicate& predicate, size_t count,
                            std::chrono::milliseconds timeout, uint64_t from) const {
  const auto deadline = std::chrono::steady_clock::now() + Paced(timeout);
  MutexLock lock(mutex_);
  size_t seen = 0;
  uint64_t next = from;
  while (true) {
    for (; next < records_.size(); ++next) {
      if (predicate(records_[next])) ++seen;
    }
    if (seen >= count) return true;
    if (!added_.WaitUntil(deadline) && next >= records_.size()) return false;
  }
}

std::string Timeline::Dump(bool withTime) const {
  std::string text;
  for (const Record& record : Snapshot()) {
    text += record.ToLine(withTime);
    text += '\n';
  }
  return text;
}

// Takes the lock that Add holds while calling the listener, so the old listener is not running
// once this returns. An empty listener turns the calls off.
void Timeline::SetListener(RecordListener listener) {
  MutexLock lock(mutex_);
  listener_ = std::move(listener);
}

RecordPredicate KindIs(std::string kind) {
  return [kind = std::move(kind)](const Record& record) { return record.kind == kind; };
}

RecordPredicate KindWith(std::string kind,
                         std::vector<std::pair<std::string, std::string>> fields) {
  return [kind = std::move(kind), fields = std::move(fields)](const Record& record) {
    if (record.kind != kind) return false;
    for (const auto& [name, value] : fields) {
      const std::optional<std::string> actual = record.Get(name);
      // A missing or null field never matches, not even an expected "". Fields of the record that
      // are not listed in `fields` are ignored.
      if (!actual || *actual != value) return false;
    }
    return true;
  };
}

}  // namespace yxharness
