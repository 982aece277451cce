/*
 * Holds replaced trees in a fixed set of slots, where a null tree marks a free slot. No timer
 * runs, so an expired tree stays until a later Retire or FreeExpired moves it into a local that is
 * destroyed after the mutex is released.
 */
#include "store/retired_trees.h"

#include <utility>

void RetiredTrees::Retire(std::unique_ptr<CYXProperty> tree) {
  if (!tree) return;
  // Whatever leaves the slots is freed when these go out of scope, after the mutex is left.
  Slots expired;
  std::unique_ptr<CYXProperty> evicted;
  {
    yxplatform::MutexLock guard(mutex_);
    const Clock::time_point now = Clock::now();
    // Expired trees leave first, so their slots count as free below and no younger tree is evicted
    // needlessly.
    TakeExpiredLocked(now, expired);
    Slot& slot = FreeOrOldestLocked();
    evicted = std::move(slot.tree);
    slot.tree = std::move(tree);
    slot.retiredAt = now;
  }
}

RetiredTrees::Clock::duration RetiredTrees::RoomIn() const {
  yxplatform::MutexLock guard(mutex_);
  const Clock::time_point now = Clock::now();
  Clock::duration soonest = Clock::duration::max();
  for (const Slot& slot : slots_) {
    if (!slot.tree) return Clock::duration::zero();
    // With a grace of 5 s, a tree retired 2 s ago has 3 s left.
    const Clock::duration left = slot.retiredAt + grace_ - now;
    if (left <= Clock::duration::zero()) return Clock::duration::zero();
    if (left < soonest) soonest = left;
  }
  return soonest;
}

void RetiredTrees::FreeExpired() {
  Slots expired;  // declared first, so destroyed after the guard: freed without the mutex
  yxplatform::MutexLock guard(mutex_);
  TakeExpiredLocked(Clock::now(), expired);
}

size_t RetiredTrees::Count() const {
  yxplatform::MutexLock guard(mutex_);
  size_t count = 0;
  for (const Slot& slot : slots_) count += slot.tree ? 1 : 0;
  return count;
}

void RetiredTrees::TakeExpiredLocked(Clock::time_point now, Slots& expired) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].tree && now - slots_[i].retiredAt >= grace_) {
      // The move leaves the slot's pointer null, which frees the slot.
      expired[i].tree = std::move(slots_[i].tree);
    }
  }
}

RetiredTrees::Slot& RetiredTrees::FreeOrOldestLocked() {
  // If slot 0 is free the loop returns at once, so only times of occupied slots are compared.
  Slot* oldest = &slots_[0];
  for (Slot& slot : slots_) {
    if (!slot.tree) return slot;
    if (slot.retiredAt < oldest->retiredAt) oldest = &slot;
  }
  return *oldest;
}
