#include "tools/yxprop-host/task_table.h"

#include <utility>

namespace yxhosttool {

std::string TaskSlot::Id() const {
  std::lock_guard<std::mutex> guard(idMutex_);
  return id_;
}

void TaskSlot::SetId(std::string id) {
  std::lock_guard<std::mutex> guard(idMutex_);
  id_ = std::move(id);
}

TaskSlot& TaskTable::Add(const std::string& name, IYXIQTask* task) {
  std::lock_guard<std::mutex> guard(mutex_);
  // A fresh slot: a thread that still holds the old one (a reaction of the old task) keeps a
  // valid object, which is kept until the table ends.
  std::unique_ptr<TaskSlot>& slot = slots_[name];
  if (slot) retired_.push_back(std::move(slot));
  slot = std::make_unique<TaskSlot>();
  slot->task = task;
  return *slot;
}

TaskSlot* TaskTable::Find(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto found = slots_.find(name);
  return found == slots_.end() ? nullptr : found->second.get();
}

TaskListener* TaskTable::ListenerFor(const std::string& name, yxharness::Timeline& timeline,
                                     ReactionRunner runner) {
  std::lock_guard<std::mutex> guard(mutex_);
  // A task made later under the same name gets a listener of its own: the old task may still
  // hold the old one.
  listeners_.push_back(std::make_unique<TaskListener>(name, timeline, std::move(runner)));
  return listeners_.back().get();
}

void TaskTable::ForgetAll() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto& [name, slot] : slots_) {
    slot->task = nullptr;
    slot->listening = false;
    slot->notified = true;
  }
}

std::vector<std::pair<std::string, TaskSlot*>> TaskTable::Slots() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::pair<std::string, TaskSlot*>> all;
  for (auto& [name, slot] : slots_) all.emplace_back(name, slot.get());
  return all;
}

}  // namespace yxhosttool
