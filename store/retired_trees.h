// The property trees a refresh (or a clear) has replaced, kept until no reader can still be
// inside them. A node handed out by the store is read by its caller after the store's lock is
// left, with no way to tell the store when it is done; freeing the old tree at once would pull
// it from under that reader. Each replaced tree is kept for a grace period instead, and at most
// kMaxRetired of them are kept at once, so a burst of refreshes cannot keep many alive.
//
// A place is taken in one of three ways. Claim reserves one ahead (a refresh claims its place
// before it begins, so that nothing takes it meanwhile) and TryKeep takes a free one at once;
// neither ever frees a tree before its time: when every place holds a younger tree (or is
// claimed) they refuse. Keep alone, for the replacements the host asks for, frees the oldest tree
// early when it has to.
//
// Owned by CYXAclStore. Any thread may call any operation; a mutex of its own guards the places.
// A tree that leaves its place goes into a Freed bundle of the caller's, which frees it when the
// caller lets the bundle go (after its own locks, when it declares the bundle before them);
// Count, RoomIn and FreeExpired free nothing under the mutex either. Nothing here allocates.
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
  // Where the time comes from; the steady clock unless a test gives its own.
  using Now = Clock::time_point (*)();

  // How long a replaced tree is kept. A reader reads a handed-out node right after the call
  // that returned it, within microseconds; five seconds leaves room for a reader preempted by a
  // loaded machine many times over, and a refresh burst waits that long per kMaxRetired trees.
  static constexpr std::chrono::milliseconds kGracePeriod{5000};
  static constexpr size_t kMaxRetired = 4;

  // The trees that left their places during a call, freed when the bundle goes.
  using Freed = std::array<std::unique_ptr<CYXProperty>, kMaxRetired + 1>;

  // A place claimed for one tree: taken until Fill or until the place goes unfilled. Used by one
  // thread; must not outlive its RetiredTrees.
  class Place {
   public:
    Place() = default;
    Place(Place&& other) noexcept;
    Place& operator=(Place&& other) noexcept;
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    explicit operator bool() const { return owner_ != nullptr; }
    // Keeps `tree` here from now for the grace period; a null tree only lets the place go.
    // Trees whose time is up leave their places into `freed`.
    void Fill(std::unique_ptr<CYXProperty> tree, Freed& freed);

   private:
    friend class RetiredTrees;
    Place(RetiredTrees* owner, size_t index) : owner_(owner), index_(index) {}
    void Release();

    RetiredTrees* owner_ = nullptr;
    size_t index_ = 0;
  };

  explicit RetiredTrees(std::chrono::milliseconds grace = kGracePeriod, Now now = &Clock::now)
      : grace_(grace), now_(now) {}
  // Frees every tree still kept.
  ~RetiredTrees() = default;
  RetiredTrees(const RetiredTrees&) = delete;
  RetiredTrees& operator=(const RetiredTrees&) = delete;

  // A place, when one is free or its tree's time is up (that tree leaves into `freed`); an empty
  // Place otherwise.
  Place Claim(Freed& freed);
  // Keeps `tree` in a free place, or one whose tree's time is up; false, `tree` left with the
  // caller, when there is none. A null tree takes nothing and is kept (true).
  bool TryKeep(std::unique_ptr<CYXProperty>& tree, Freed& freed);
  // Keeps `tree` whatever: when every place holds a younger tree, the oldest leaves into `freed`
  // before its time. Claimed places are not taken; should every place be claimed, `tree` itself
  // leaves into `freed`. A null tree is ignored.
  void Keep(std::unique_ptr<CYXProperty> tree, Freed& freed);

  // How long until Claim or TryKeep can have a place: zero when one is free or its tree's time is
  // up. A claimed place counts as taken until it is filled (and then as its tree).
  Clock::duration RoomIn() const;
  // Frees the trees whose time is up.
  void FreeExpired();

  // Trees kept now, for tests and diagnostics.
  size_t Count() const;

 private:
  struct Slot {
    std::unique_ptr<CYXProperty> tree;
    Clock::time_point retiredAt;
    bool claimed = false;
  };
  using Slots = std::array<Slot, kMaxRetired>;

  // Moves the trees whose time is up at `now` into `freed`.
  void TakeExpiredLocked(Clock::time_point now, Freed& freed) YX_REQUIRES(mutex_);
  // A place neither claimed nor holding a tree (after the expired ones left); null when none.
  Slot* FreeSlotLocked() YX_REQUIRES(mutex_);
  // The unclaimed place holding the oldest tree; null when every place is claimed.
  Slot* OldestLocked() YX_REQUIRES(mutex_);
  void FillLocked(Slot& slot, std::unique_ptr<CYXProperty> tree, Clock::time_point now)
      YX_REQUIRES(mutex_);

  const std::chrono::milliseconds grace_;
  const Now now_;
  mutable yxplatform::Mutex mutex_;
  Slots slots_ YX_GUARDED_BY(mutex_);
};
