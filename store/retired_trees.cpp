#include "store/retired_trees.h"

#include <utility>

RetiredTrees::Place::Place(Place&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), index_(other.index_) {}

RetiredTrees::Place& RetiredTrees::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    Release();
    owner_ = std::exchange(other.owner_, nullptr);
    index_ = other.index_;
  }
  return *this;
}

RetiredTrees::Place::~Place() { Release(); }

void RetiredTrees::Place::Release() {
  if (owner_ == nullptr) return;
  {
    yxplatform::MutexLock guard(owner_->mutex_);
    owner_->slots_[index_].claimed = false;
  }
  owner_ = nullptr;
}

void RetiredTrees::Place::Fill(std::unique_ptr<CYXProperty> tree, Freed& freed) {
  if (owner_ == nullptr) return;
  if (!tree) {
    Release();
    return;
  }
  {
    yxplatform::MutexLock guard(owner_->mutex_);
    const Clock::time_point now = owner_->now_();
    owner_->TakeExpiredLocked(now, freed);
    Slot& slot = owner_->slots_[index_];
    slot.claimed = false;
    owner_->FillLocked(slot, std::move(tree), now);
  }
  owner_ = nullptr;
}

RetiredTrees::Place RetiredTrees::Claim(Freed& freed) {
  yxplatform::MutexLock guard(mutex_);
  TakeExpiredLocked(now_(), freed);
  Slot* const slot = FreeSlotLocked();
  if (slot == nullptr) return Place();
  slot->claimed = true;
  return Place(this, static_cast<size_t>(slot - slots_.data()));
}

bool RetiredTrees::TryKeep(std::unique_ptr<CYXProperty>& tree, Freed& freed) {
  if (!tree) return true;
  yxplatform::MutexLock guard(mutex_);
  const Clock::time_point now = now_();
  TakeExpiredLocked(now, freed);
  Slot* const slot = FreeSlotLocked();
  if (slot == nullptr) return false;
  FillLocked(*slot, std::move(tree), now);
  return true;
}

void RetiredTrees::Keep(std::unique_ptr<CYXProperty> tree, Freed& freed) {
  if (!tree) return;
  yxplatform::MutexLock guard(mutex_);
  const Clock::time_point now = now_();
  TakeExpiredLocked(now, freed);
  Slot* slot = FreeSlotLocked();
  if (slot == nullptr) slot = OldestLocked();
  if (slot == nullptr) {
    freed.back() = std::move(tree);
    return;
  }
  // The place is free or holds the oldest tree, which goes early; its own slot in `freed`.
  freed.back() = std::move(slot->tree);
  FillLocked(*slot, std::move(tree), now);
}

RetiredTrees::Clock::duration RetiredTrees::RoomIn() const {
  yxplatform::MutexLock guard(mutex_);
  const Clock::time_point now = now_();
  Clock::duration soonest = Clock::duration::max();
  for (const Slot& slot : slots_) {
    if (slot.claimed) continue;
    if (!slot.tree) return Clock::duration::zero();
    const Clock::duration left = slot.retiredAt + grace_ - now;
    if (left <= Clock::duration::zero()) return Clock::duration::zero();
    if (left < soonest) soonest = left;
  }
  return soonest;
}

void RetiredTrees::FreeExpired() {
  Freed freed;  // declared first, so destroyed after the guard: freed without the mutex
  yxplatform::MutexLock guard(mutex_);
  TakeExpiredLocked(now_(), freed);
}

size_t RetiredTrees::Count() const {
  yxplatform::MutexLock guard(mutex_);
  size_t count = 0;
  for (const Slot& slot : slots_) count += slot.tree ? 1 : 0;
  return count;
}

void RetiredTrees::TakeExpiredLocked(Clock::time_point now, Freed& freed) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].tree && now - slots_[i].retiredAt >= grace_) {
      freed[i] = std::move(slots_[i].tree);
    }
  }
}

RetiredTrees::Slot* RetiredTrees::FreeSlotLocked() {
  for (Slot& slot : slots_) {
    if (!slot.claimed && !slot.tree) return &slot;
  }
  return nullptr;
}

RetiredTrees::Slot* RetiredTrees::OldestLocked() {
  Slot* oldest = nullptr;
  for (Slot& slot : slots_) {
    if (slot.claimed || !slot.tree) continue;
    if (oldest == nullptr || slot.retiredAt < oldest->retiredAt) oldest = &slot;
  }
  return oldest;
}

void RetiredTrees::FillLocked(Slot& slot, std::unique_ptr<CYXProperty> tree,
                              Clock::time_point now) {
  slot.tree = std::move(tree);
  slot.retiredAt = now;
}
