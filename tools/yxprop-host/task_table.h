// The IQ tasks a session has made, by the names the script gave them ("t1"), with their
// listeners and what the session knows about each: the id the channel handed out, whether the
// task is gone (finished, or deleted by shutdown), and which answer its listener has been seen
// to receive.
//
// Owned by the session; used on the session's thread only. Listeners are kept until the table
// is destroyed, after the module has been shut down.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/yxprop-host/task_listener.h"
#include "yxprop/iyxiqtask.h"

namespace yxhosttool {

struct TaskSlot {
  IYXIQTask* task = nullptr;  // borrowed from the service; null once gone
  TaskListener* listener = nullptr;
  bool listening = false;  // the listener is set on the task
  bool reply = false;      // SetReplyTo made it a reply, which ends itself in Send
  std::string id;          // the IQ id, once known
  // The last answer the session saw in the task, and the timeline position from which its code-2
  // call is looked for.
  std::string knownResult;
  bool hasKnownResult = false;
  uint64_t awaitFrom = 0;
  bool notified = true;
};

class TaskTable {
 public:
  TaskTable() = default;
  TaskTable(const TaskTable&) = delete;
  TaskTable& operator=(const TaskTable&) = delete;

  // A fresh slot for `name` (an earlier task of that name is forgotten).
  TaskSlot& Add(const std::string& name, IYXIQTask* task);
  // The slot of `name`; null when no task has that name.
  TaskSlot* Find(const std::string& name);
  // The listener for `name`, made on first use and kept until the table ends.
  TaskListener* ListenerFor(const std::string& name, yxharness::Timeline& timeline);
  // Every task is gone (the module was shut down).
  void ForgetAll();
  std::map<std::string, TaskSlot>& Slots() { return slots_; }

 private:
  std::map<std::string, TaskSlot> slots_;
  std::vector<std::unique_ptr<TaskListener>> listeners_;
};

}  // namespace yxhosttool
