// The property trees a refresh (or a clear) has replaced, kept until no reader can still be
// inside them. A node handed out by the store is read by its caller after the store's lock is
// left, with no way to tell the store when it is done; freeing the old tree at once would pull
// it from under that reader. Each replaced tree is kept for a grace period instead, and at most
// kMaxRetired of them are kept at once, so a burst of refreshes cannot keep many alive.
//
// Owned by CYXAclStore. Any thread may call any operation; a mutex of its own guards the slots.
// Trees are freed after that mutex is left (under the caller's locks, if it holds any). Retire
// never allocates.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>

#include "host/yx_property.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

class RetiredTrees {
 public:
  using Clock = std::chrono::steady_clock;

  // How long a replaced tree is kept. A reader reads a handed-out node right after the call
  // that returned it, within microseconds; five seconds leaves room for a reader preempted by a
  // loaded machine many times over, and a refresh burst waits that long per kMaxRetired trees.
  static constexpr std::chrono::milliseconds kGracePeriod{5000};
  static constexpr size_t kMaxRetired = 4;

  explicit RetiredTrees(std::chrono::milliseconds grace = kGracePeriod) : grace_(grace) {}
  // Frees every tree still kept.
  ~RetiredTrees() = default;
  RetiredTrees(const RetiredTrees&) = delete;
  RetiredTrees& operator=(const RetiredTrees&) = delete;

  // Keeps `tree` until the grace period has passed, and frees the trees whose time is up. When
  // all kMaxRetired slots hold younger trees, the oldest is freed early: only a caller that did
  // not wait for RoomIn() to reach zero can cause that. A null tree is ignored.
  void Retire(std::unique_ptr<CYXProperty> tree);
  // How long until Retire can keep a tree without freeing one early: zero when a slot is free
  // or its tree's time is up.
  Clock::duration RoomIn() const;
  // Frees the trees whose time is up.
  void FreeExpired();

  // Trees kept now, for tests and diagnostics.
  size_t Count() const;

 private:
  struct Slot {
    std::unique_ptr<CYXProperty> tree;
    Clock::time_point retiredAt;
  };
  using Slots = std::array<Slot, kMaxRetired>;

  // Moves the trees whose time is up at `now` into `expired`.
  void TakeExpiredLocked(Clock::time_point now, Slots& expired) YX_REQUIRES(mutex_);
  // The slot to use at `now`: a free one, else the oldest.
  Slot& FreeOrOldestLocked() YX_REQUIRES(mutex_);

  const std::chrono::milliseconds grace_;
  mutable yxplatform::Mutex mutex_;
  Slots slots_ YX_GUARDED_BY(mutex_);
};
