// The contact records of the service by bare JID (keys match exactly, letter case included),
// and the waits of the lookups on them.
//
// Owned by the resource lookup (ResourceLookup); the map owns its records and shares each with the
// lookups that wait on it. Threads: callers of the lookups (BeginLookup, Await), the channel's
// thread (FindOrCreate, Publish) and shutdown (Clear). One mutex guards the map, every record and
// the count of running lookups; nothing outside the map and its records is called while holding it,
// and the only wait under it is a lookup's wait on its record's event, which releases it.
//
// Records that nobody waits on or holds are idle: they hold nothing a later lookup keeps. The
// map keeps at most about kMaxIdleRecords of them (the server can name any number of contacts);
// when it grows to its mark, every idle record is dropped and made again when next needed.
//
// Clear closes the map for good: it wakes every waiting lookup (which then reports -1), waits
// until every lookup has left its record, and only then frees the records. After it, no record
// is made and no lookup starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "requests/contact_resources.h"

namespace yxprop {

class ContactResourceMap {
 private:
  using Guard = yxplatform::MutexLock;

 public:
  // One lookup's place in the wait of its record, from BeginLookup until Await or destruction.
  // Used by one thread; it must not outlive the map.
  class PendingLookup {
   public:
    PendingLookup() = default;
    PendingLookup(PendingLookup&& other) noexcept;
    PendingLookup& operator=(PendingLookup&& other) noexcept;
    ~PendingLookup();

    // False when no lookup was started (map closed, out of memory).
    bool Joined() const { return map_ != nullptr; }
    // Whether the record existed before this lookup.
    bool Existed() const { return existed_; }

    // Waits until an answer arrives after the lookup joined, `deadline` passes or the map
    // closes, then leaves the wait. With an answer: the record's pick (0 or -10 with `name` set,
    // -1 when it names nothing usable); else -1. -1 as well when not joined or already awaited.
    int32_t Await(std::chrono::steady_clock::time_point deadline, std::u16string* name);

   private:
    friend class ContactResourceMap;
    PendingLookup(ContactResourceMap* map, std::shared_ptr<ContactResources> record,
                  uint64_t answersSeen, bool existed);
    void Leave();

    ContactResourceMap* map_ = nullptr;
    std::shared_ptr<ContactResources> record_;
    uint64_t answersSeen_ = 0;
    bool existed_ = false;
  };

  // Idle records kept at most before they are swept away (see above).
  static constexpr size_t kMaxIdleRecords = 1024;

  ContactResourceMap() = default;
  ~ContactResourceMap();
  ContactResourceMap(const ContactResourceMap&) = delete;
  ContactResourceMap& operator=(const ContactResourceMap&) = delete;

  // The record under `key`, made (with `key` as its bare JID) when there is none. Null when the
  // map is closed or memory ran out; then nothing is stored. `existed` (may be null) tells
  // whether the record was there.
  std::shared_ptr<ContactResources> FindOrCreate(const std::u16string& key, bool* existed)
      YX_EXCLUDES(mutex_);

  // Finds or makes the record under `key` and joins its wait, in one step. Not joined when the
  // map is closed or memory ran out.
  PendingLookup BeginLookup(const std::u16string& key) YX_EXCLUDES(mutex_);

  // Appends `names` to the record of `record`'s contact in order and then wakes its waiters:
  // they see all the names of one answer or none. An empty `names` still wakes them. When no
  // lookup waits on the record, nothing is kept: the next lookup would drop the names unread.
  // The record is the one the map holds for the contact now, which is `record` unless that was
  // swept away meanwhile.
  void Publish(const std::shared_ptr<ContactResources>& record,
               const std::vector<std::u16string>& names) YX_EXCLUDES(mutex_);

  // Closes the map, wakes every waiting lookup, waits until no lookup is inside a record, and
  // frees the records. Safe to call again.
  void Clear() YX_EXCLUDES(mutex_);

  size_t Count() const YX_EXCLUDES(mutex_);
  bool Closed() const YX_EXCLUDES(mutex_);

 private:
  using RecordMap = std::unordered_map<std::u16string, std::shared_ptr<ContactResources>>;

  std::shared_ptr<ContactResources> FindOrCreateLocked(const std::u16string& key, bool* existed)
      YX_REQUIRES(mutex_);
  int32_t AwaitLocked(ContactResources& record, uint64_t answersSeen,
                      std::chrono::steady_clock::time_point deadline, std::u16string* name)
      YX_REQUIRES(mutex_);
  void LeaveLocked(ContactResources& record) YX_REQUIRES(mutex_);
  void SweepIdleLocked() YX_REQUIRES(mutex_);
  // The record the map holds now under `record`'s bare JID; `record` itself when there is none.
  std::shared_ptr<ContactResources> CurrentLocked(
      const std::shared_ptr<ContactResources>& record) const YX_REQUIRES(mutex_);

  mutable yxplatform::Mutex mutex_;
  RecordMap records_ YX_GUARDED_BY(mutex_);
  bool closed_ YX_GUARDED_BY(mutex_) = false;
  int32_t activeLookups_ YX_GUARDED_BY(mutex_) = 0;
  // The size at which the next record made sweeps the idle ones away first.
  size_t sweepAt_ YX_GUARDED_BY(mutex_) = kMaxIdleRecords;
  // Signalled when the last lookup leaves a closed map.
  yxplatform::ConditionVariable idle_{&mutex_};
};

}  // namespace yxprop
