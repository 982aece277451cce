#include "requests/contact_resource_map.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

#include "host/result_codes.h"

#include "platform/poll.h"

namespace yxprop {

ContactResourceMap::PendingLookup::PendingLookup(ContactResourceMap* map,
                                                 std::shared_ptr<ContactResources> record,
                                                 uint64_t answersSeen, bool existed)
    : map_(map), record_(std::move(record)), answersSeen_(answersSeen), existed_(existed) {}

ContactResourceMap::PendingLookup::PendingLookup(PendingLookup&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)),
      record_(std::move(other.record_)),
      answersSeen_(other.answersSeen_),
      existed_(other.existed_) {}

ContactResourceMap::PendingLookup& ContactResourceMap::PendingLookup::operator=(
    PendingLookup&& other) noexcept {
  if (this != &other) {
    Leave();
    map_ = std::exchange(other.map_, nullptr);
    record_ = std::move(other.record_);
    answersSeen_ = other.answersSeen_;
    existed_ = other.existed_;
  }
  return *this;
}

ContactResourceMap::PendingLookup::~PendingLookup() { Leave(); }

void ContactResourceMap::PendingLookup::Leave() {
  if (map_ == nullptr) return;
  {
    Guard guard(map_->mutex_);
    map_->LeaveLocked(*record_);
  }
  map_ = nullptr;
  record_.reset();
}

int32_t ContactResourceMap::PendingLookup::Await(std::chrono::steady_clock::time_point deadline,
                                                 std::u16string* name) {
  if (map_ == nullptr) return kFailed;
  // A server that answers at once does so within microseconds. Whatever the poll sees, the
  // lookup decides under the lock; closing the map is seen there.
  yxplatform::PollUntil(std::min(deadline, std::chrono::steady_clock::now() +
                                               yxplatform::kPollBeforeSleep),
                        [this] { return record_->Answers() != answersSeen_; });
  int32_t result = kFailed;
  {
    Guard guard(map_->mutex_);
    result = map_->AwaitLocked(*record_, answersSeen_, deadline, name);
  }
  // Only now: should the pick throw, the destructor still leaves the wait.
  map_ = nullptr;
  record_.reset();
  return result;
}

ContactResourceMap::~ContactResourceMap() { Clear(); }

std::shared_ptr<ContactResources> ContactResourceMap::FindOrCreateLocked(const std::u16string& key,
                                                                         bool* existed) {
  if (closed_) return nullptr;
  try {
    auto found = records_.find(key);
    if (found != records_.end() && found->second) {
      if (existed) *existed = true;
      return found->second;
    }
    if (records_.size() >= sweepAt_) SweepIdleLocked();
    auto record = std::make_shared<ContactResources>(key, &mutex_);
    records_.insert_or_assign(key, record);
    if (existed) *existed = false;
    return record;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::shared_ptr<ContactResources> ContactResourceMap::FindOrCreate(const std::u16string& key,
                                                                   bool* existed) {
  Guard guard(mutex_);
  return FindOrCreateLocked(key, existed);
}

ContactResourceMap::PendingLookup ContactResourceMap::BeginLookup(const std::u16string& key) {
  Guard guard(mutex_);
  bool existed = false;
  std::shared_ptr<ContactResources> record = FindOrCreateLocked(key, &existed);
  if (!record) return PendingLookup();
  // Only answers published from here on count for this lookup.
  const uint64_t answersSeen = record->Answers();
  record->PrepareWait();
  ++activeLookups_;
  return PendingLookup(this, std::move(record), answersSeen, existed);
}

int32_t ContactResourceMap::AwaitLocked(ContactResources& record, uint64_t answersSeen,
                                        std::chrono::steady_clock::time_point deadline,
                                        std::u16string* name) {
  while (!closed_ && record.Answers() == answersSeen) {
    if (!record.WaitUntil(deadline)) break;
  }
  const bool answered = !closed_ && record.Answers() != answersSeen;
  const int32_t result = answered ? record.PickResource(name) : kFailed;
  LeaveLocked(record);
  return result;
}

void ContactResourceMap::LeaveLocked(ContactResources& record) {
  record.EndWait();
  --activeLookups_;
  // Under the lock: once Clear sees no lookup, nothing here touches the map again.
  if (closed_ && activeLookups_ == 0) idle_.NotifyAll();
}

// A record nobody waits on holds nothing the next lookup would keep: the first lookup to join
// empties its list. Those that nobody else holds either are dropped, all at once, whenever the
// map has grown to the next mark; the mark then doubles past what remains, so the sweeps cost a
// constant per record made.
void ContactResourceMap::SweepIdleLocked() {
  for (auto it = records_.begin(); it != records_.end();) {
    const bool idle = !it->second || (!it->second->WaitOpen() && it->second.use_count() == 1);
    it = idle ? records_.erase(it) : std::next(it);
  }
  sweepAt_ = std::max(kMaxIdleRecords, 2 * records_.size());
}

std::shared_ptr<ContactResources> ContactResourceMap::CurrentLocked(
    const std::shared_ptr<ContactResources>& record) const {
  auto found = records_.find(record->BareJid());
  return found != records_.end() && found->second ? found->second : record;
}

void ContactResourceMap::Publish(const std::shared_ptr<ContactResources>& given,
                                 const std::vector<std::u16string>& names) {
  if (!given) return;
  std::shared_ptr<ContactResources> record;
  {
    Guard guard(mutex_);
    // A lookup may have made a new record since this one was swept away; it is the one waiting.
    record = CurrentLocked(given);
    // Names nobody waits for would be dropped by the next lookup unread: they are not kept.
    if (!record->WaitOpen()) return;
    size_t appended = 0;
    try {
      for (const std::u16string& name : names) {
        record->AddResource(name);
        ++appended;
      }
    } catch (const std::bad_alloc&) {
      // All of an answer or none of it: a waiter never sees half an answer.
      record->DropNewest(appended);
      return;
    }
    record->MarkAnswered();
  }
  // After the lock is left, so that a woken lookup does not at once block on it; the caller's
  // reference keeps the record alive meanwhile.
  record->Wake();
}

void ContactResourceMap::Clear() {
  RecordMap doomed;
  {
    Guard guard(mutex_);
    closed_ = true;
    for (auto& entry : records_) {
      if (entry.second) entry.second->Wake();
    }
    while (activeLookups_ > 0) idle_.Wait();
    doomed.swap(records_);
  }
  // Freed here, outside the lock; a lookup that has just left keeps its record until it lets go.
}

size_t ContactResourceMap::Count() const {
  Guard guard(mutex_);
  return records_.size();
}

bool ContactResourceMap::Closed() const {
  Guard guard(mutex_);
  return closed_;
}

}  // namespace yxprop
