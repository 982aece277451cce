// The resources of one contact as the server reported them, and the lookups waiting for them.
//
// Owned by ContactResourceMap and shared with every lookup that waits on it, so a record lives
// until its last waiter has let it go. The record has no lock of its own: every operation is
// called with the map's lock held (the map's operations do so), and lookups wait on the record
// with that lock.
//
// A wait is open while at least one lookup has joined it. The first lookup to join empties the
// list (names of answers nobody waited for are dropped); later ones keep it. Each answer bumps a
// counter after all its names were appended, so a waiter knows an answer arrived since it joined
// without depending on who else joined or left.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>

#include "platform/condition_variable.h"
#include "platform/mutex.h"

namespace yxprop {

class ContactResources {
 public:
  // `mapLock` is the lock of the map that owns the record, held by every caller.
  ContactResources(std::u16string bareJid, yxplatform::Mutex* mapLock);
  ContactResources(const ContactResources&) = delete;
  ContactResources& operator=(const ContactResources&) = delete;

  // True when `name` begins with "yxweb", letter case included.
  static bool IsWebName(std::u16string_view name);

  const std::u16string& BareJid() const { return bareJid_; }
  const std::list<std::u16string>& Resources() const { return resources_; }

  // Joins the wait: 1 when one was open already (the list is kept); 0 when this opened it (the
  // list was emptied).
  int32_t PrepareWait();
  // Leaves the wait: 0 when this closed it (nobody else waits); 1 otherwise (others still wait,
  // or no wait was open).
  int32_t EndWait();
  bool WaitOpen() const { return waiters_ > 0; }

  // Appends `name`, without one leading "/". The new number of names.
  int32_t AddResource(std::u16string_view name);
  // Takes the `count` newest names off again (an answer that could not be appended whole).
  void DropNewest(size_t count);
  // True when the list is not empty and every name in it is a web name.
  bool AllWebResources() const;
  // Appends the names in order to `target`, web names left out with `skipWeb`. The number of
  // names in `target`.
  int32_t CopyResources(std::list<std::u16string>& target, bool skipWeb) const;

  // Counts one more answer; called after the answer's names were appended.
  void MarkAnswered() { answers_.fetch_add(1, std::memory_order_release); }
  // Read under the map's lock, or without it by a lookup that polls before it sleeps.
  uint64_t Answers() const { return answers_.load(std::memory_order_acquire); }

  // The name a lookup hands out: the first non-empty ordinary name (0); else the first web name
  // (-10); else -1 with `name` untouched. An empty name is never handed out.
  int32_t PickResource(std::u16string* name) const;

  // Wakes the lookups waiting on the record: when an answer arrives and when the map closes.
  void Wake() { wakeEvent_.NotifyAll(); }
  // For a lookup holding the map's lock: leaves it until woken (spurious wake-ups are possible)
  // or until `deadline`; false when the deadline has passed.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
    return wakeEvent_.WaitUntil(deadline);
  }

 private:
  const std::u16string bareJid_;
  std::list<std::u16string> resources_;  // in arrival order
  int32_t waiters_ = 0;                  // lookups that joined and have not left
  std::atomic<uint64_t> answers_{0};     // answers published so far
  yxplatform::ConditionVariable wakeEvent_;
};

}  // namespace yxprop
