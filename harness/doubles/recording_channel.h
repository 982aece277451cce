// A query channel double for tests, benchmarks and fuzz targets that build the service without the
// harness: it accepts every send, hands out the ids "<prefix>1", "<prefix>2", ... and, unless made
// to keep ids only, records what it was asked to send. It never delivers anything; a test feeds
// answers to the module itself.
//
// Owned by whoever builds the service and outlives the service's use of it. Every operation may be
// called from any thread; the observer runs on the sending thread, outside the channel's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "harness/channel_call.h"
#include "host/query_info.h"

namespace yxdoubles {

// One send as the channel saw it: the harness's channel record (a null text is nullopt). The id
// it handed out is assignedId; SentId() is the one the send goes out with.
using SentIq = yxharness::ChannelCall;
using yxharness::ChannelOp;

class RecordingChannel : public IQueryInfo {
 public:
  // kIdsOnly: nothing is recorded and no lock is taken, so that a benchmark measures the module;
  // Sent() stays empty and HandOut and OnSent must not be used.
  enum class Keep { kEverySend, kIdsOnly };

  explicit RecordingChannel(std::string idPrefix = "q", Keep keep = Keep::kEverySend);
  RecordingChannel(const RecordingChannel&) = delete;
  RecordingChannel& operator=(const RecordingChannel&) = delete;

  int32_t SendElementQuery(const char* to, const char* type, const char* element,
                           const char* xmlns, const StringMap* attributes, char* idOut) override;
  int32_t SendQuery(const char* to, const char* type, const char* xmlns,
                    const StringMap* attributes, const StringMap* extra, char* idOut) override;
  int32_t SendKindQuery(int32_t kind, const char* type, const char* text1, const char* text2,
                        const char* text3, const char* text4, char* idOut) override;
  // Handed no id; recorded unless refused.
  int32_t SendKindCommand(int32_t kind, const char* text, const char* text1, const char* text2,
                          const char* text3, void* extra) override;
  // Recorded even when refused: the id is the caller's, nothing was handed out.
  int32_t SendQueryWithId(const char* id, const char* to, const char* type, const char* xmlns,
                          const StringMap* attributes, const StringMap* extra) override;

  // Non-zero: every later send is refused with it; a refused send that would have been handed an
  // id is not recorded and uses up no id.
  void Refuse(int32_t code) { refuse_.store(code); }
  // Hands out this id for every later request instead of a fresh one.
  void HandOut(std::string id);
  // Called after each recorded send that was handed an id.
  void OnSent(std::function<void(const SentIq&)> observer);

  std::vector<SentIq> Sent() const;
  // The id handed out last; empty before the first.
  std::string LastId() const;

 private:
  int32_t HandOutAndRecord(SentIq sent, char* idOut);

  const std::string prefix_;
  const Keep keep_;
  std::atomic<int32_t> refuse_{0};
  std::atomic<uint64_t> handedOut_{0};
  mutable std::mutex mutex_;
  std::vector<SentIq> sent_;                       // guarded by mutex_
  std::string fixedId_;                            // guarded by mutex_
  std::function<void(const SentIq&)> observer_;    // guarded by mutex_
};

}  // namespace yxdoubles
