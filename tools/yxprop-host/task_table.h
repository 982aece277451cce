// The IQ tasks a session has made, by the names the script gave them ("t1"), with their
// listeners and what the session knows about each: the id the channel handed out, whether the
// task is gone (finished, or deleted by shutdown), and which answer its listener has been seen
// to receive.
//
// Owned by the session. The table itself may be used from any thread (the session's, a host
// thread of the script, a listener's reaction on the module's worker): one mutex guards the map,
// and a slot stays at its address until the table ends. Of a slot, `task`, `listening`, `reply`
// and `shared` are atomic and the id has a lock of its own; the fields below them are the
// session thread's alone. Listeners are kept until the table is destroyed, after the module has
// been shut down.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/yxprop-host/task_listener.h"
#include "yxprop/iyxiqtask.h"

namespace yxhosttool {

struct TaskSlot {
  std::atomic<IYXIQTask*> task{nullptr};  // borrowed from the service; null once gone
  std::atomic<TaskListener*> listener{nullptr};
  std::atomic<bool> listening{false};  // the listener is set on the task
  std::atomic<bool> reply{false};      // SetReplyTo made it a reply, which ends itself in Send
  // A thread other than the session's has used the task (a spawned command, a reaction): the
  // session no longer calls it between commands, since that thread may finish it at any time.
  std::atomic<bool> shared{false};

  std::string Id() const;
  void SetId(std::string id);

  // The last answer the session saw in the task, and the timeline position from which its code-2
  // call is looked for.
  std::string knownResult;
  bool hasKnownResult = false;
  uint64_t awaitFrom = 0;
  bool notified = true;

 private:
  mutable std::mutex idMutex_;
  std::string id_;  // the IQ id, once known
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
  // A new listener for `name`, kept until the table ends; its reactions run through `runner`.
  TaskListener* ListenerFor(const std::string& name, yxharness::Timeline& timeline,
                            ReactionRunner runner);
  // Every task is gone (the module was shut down).
  void ForgetAll();
  // Every slot with its name, in name order.
  std::vector<std::pair<std::string, TaskSlot*>> Slots();

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<TaskSlot>> slots_;
  std::vector<std::unique_ptr<TaskSlot>> retired_;  // replaced slots, kept for their holders
  std::vector<std::unique_ptr<TaskListener>> listeners_;
};

}  // namespace yxhosttool
