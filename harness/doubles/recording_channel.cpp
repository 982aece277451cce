/*
 * Stands in for the service's query channel. The sends that return an id build a record of their
 * arguments and pass through one common step, which decides on refusal, takes a number and writes
 * the id. The two sends without an id apply the refusal code themselves. The refusal code and the
 * counter are atomics, while the record, the fixed id and the observer share one mutex. Under
 * concurrent sends the order of the records can therefore differ from the order of the numbers.
 */
#include "harness/doubles/recording_channel.h"

#include <cstdio>
#include <utility>

namespace yxdoubles {

RecordingChannel::RecordingChannel(std::string idPrefix, Keep keep)
    : prefix_(std::move(idPrefix)), keep_(keep) {}

int32_t RecordingChannel::SendElementQuery(const char* to, const char* type, const char* element,
                                           const char* xmlns, const StringMap* attributes,
                                           char* idOut) {
  // An empty record is passed here so that no argument is copied when only ids are kept.
  if (keep_ == Keep::kIdsOnly) return HandOutAndRecord({}, idOut);
  return HandOutAndRecord(SentIq::ElementQuery(to, type, element, xmlns, attributes, idOut),
                          idOut);
}

int32_t RecordingChannel::SendQuery(const char* to, const char* type, const char* xmlns,
                                    const StringMap* attributes, const StringMap* extra,
                                    char* idOut) {
  if (keep_ == Keep::kIdsOnly) return HandOutAndRecord({}, idOut);
  return HandOutAndRecord(SentIq::Query(to, type, xmlns, attributes, extra, idOut), idOut);
}

int32_t RecordingChannel::SendKindQuery(int32_t kind, const char* type, const char* text1,
                                        const char* text2, const char* text3, const char* text4,
                                        char* idOut) {
  if (keep_ == Keep::kIdsOnly) return HandOutAndRecord({}, idOut);
  return HandOutAndRecord(SentIq::KindQuery(kind, type, text1, text2, text3, text4, idOut),
                          idOut);
}

int32_t RecordingChannel::SendKindCommand(int32_t kind, const char* text, const char* text1,
                                          const char* text2, const char* text3, void* extra) {
  const int32_t refused = refuse_.load();
  // With ids only, an accepted command returns 0 from here, since the refusal code is then 0.
  if (refused != 0 || keep_ == Keep::kIdsOnly) return refused;
  SentIq sent = SentIq::KindCommand(kind, text, text1, text2, text3, extra);
  std::lock_guard<std::mutex> lock(mutex_);
  sent_.push_back(std::move(sent));
  return 0;
}

int32_t RecordingChannel::SendQueryWithId(const char* id, const char* to, const char* type,
                                          const char* xmlns, const StringMap* attributes,
                                          const StringMap* extra) {
  const int32_t refused = refuse_.load();
  if (keep_ == Keep::kIdsOnly) return refused;
  SentIq sent = SentIq::QueryWithId(id, to, type, xmlns, attributes, extra);
  // The record carries the code the sender got, so a test can tell a refused send from an accepted
  // one.
  sent.result = refused;
  std::lock_guard<std::mutex> lock(mutex_);
  sent_.push_back(std::move(sent));
  return refused;
}

// The ids count up without the lock, so that a channel keeping ids only costs the sender one
// atomic add; a recording channel takes the lock for the record and the fixed id.
int32_t RecordingChannel::HandOutAndRecord(SentIq sent, char* idOut) {
  const int32_t refused = refuse_.load();
  if (refused != 0) return refused;
  // The number is taken even when a fixed id is set. With prefix "q", two sends give q1 and q2; a
  // third under HandOut("x") gets x but uses up 3.
  const uint64_t number = handedOut_.fetch_add(1) + 1;
  if (keep_ == Keep::kIdsOnly) {
    if (idOut) std::snprintf(idOut, kQueryIdSize, "%s%llu", prefix_.c_str(),
                             static_cast<unsigned long long>(number));
    return 0;
  }
  std::function<void(const SentIq&)> observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sent.assignedId = fixedId_.empty() ? prefix_ + std::to_string(number) : fixedId_;
    // Cut to kQueryIdSize with its terminating null; the record keeps the id at full length.
    if (idOut) std::snprintf(idOut, kQueryIdSize, "%s", sent.assignedId.c_str());
    // Copied rather than moved, because the observer still needs it after the lock is released.
    sent_.push_back(sent);
    // The observer is called on a copy outside the lock, so it may call Sent or OnSent without
    // deadlock. By then idOut is filled, but the send has not returned.
    observer = observer_;
  }
  if (observer) observer(sent);
  return 0;
}

void RecordingChannel::HandOut(std::string id) {
  std::lock_guard<std::mutex> lock(mutex_);
  fixedId_ = std::move(id);
}

void RecordingChannel::OnSent(std::function<void(const SentIq&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

std::vector<SentIq> RecordingChannel::Sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

std::string RecordingChannel::LastId() const {
  if (keep_ == Keep::kEverySend) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Searches backwards past commands and sends with the caller's own id, which have no
    // assignedId.
    for (auto it = sent_.rbegin(); it != sent_.rend(); ++it) {
      if (!it->assignedId.empty()) return it->assignedId;
    }
    return std::string();
  }
  const uint64_t last = handedOut_.load();
  return last == 0 ? std::string() : prefix_ + std::to_string(last);
}

}  // namespace yxdoubles
