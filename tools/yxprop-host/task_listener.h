// The listener a session attaches to an IQ task: every call it receives becomes one
// listener.OnIQTaskEvent record (task, code, text) on the harness's timeline.
//
// Owned by the session's task table and kept until the session ends, so that the module may call
// it up to the task's Finish (and a little after, on its worker). Called on the caller's thread
// (codes 0 and 1) and on the module's worker thread with the task manager's lock held (code 2):
// it only adds a record.
#pragma once

#include <cstdint>
#include <string>

#include "harness/timeline.h"
#include "yxprop/iiqtaskevent.h"

namespace yxhosttool {

class TaskListener final : public IIQTaskEvent {
 public:
  TaskListener(std::string task, yxharness::Timeline& timeline);
  ~TaskListener() = default;
  TaskListener(const TaskListener&) = delete;
  TaskListener& operator=(const TaskListener&) = delete;

  int32_t OnIQTaskEvent(int32_t code, const char* text, int32_t reserved) override;

 private:
  const std::string task_;
  yxharness::Timeline& timeline_;
};

}  // namespace yxhosttool
