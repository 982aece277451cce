#include "tools/yxprop-host/task_table.h"

namespace yxhosttool {

TaskSlot& TaskTable::Add(const std::string& name, IYXIQTask* task) {
  TaskSlot& slot = slots_[name];
  slot = TaskSlot{};
  slot.task = task;
  return slot;
}

TaskSlot* TaskTable::Find(const std::string& name) {
  auto found = slots_.find(name);
  return found == slots_.end() ? nullptr : &found->second;
}

TaskListener* TaskTable::ListenerFor(const std::string& name, yxharness::Timeline& timeline) {
  // A task made later under the same name gets a listener of its own: the old task may still
  // hold the old one.
  listeners_.push_back(std::make_unique<TaskListener>(name, timeline));
  return listeners_.back().get();
}

void TaskTable::ForgetAll() {
  for (auto& [name, slot] : slots_) {
    slot.task = nullptr;
    slot.listening = false;
    slot.notified = true;
  }
}

}  // namespace yxhosttool
