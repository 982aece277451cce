// The task manager's wake-up event given by hand, for hosts that run the worker's passes on a
// thread of their own (OnBaseThreadRun) instead of starting the worker: the unit tests, which
// step the worker pass by pass, and the fuzz targets, whose every input must run the same way.
// Start makes the event and starts the worker at once, so these hosts cannot use it; a null
// event is the reduced mode, as when the event cannot be made. Only while no worker runs: the
// worker waits on the event without the manager's lock.
#pragma once

#include <memory>
#include <utility>

#include "platform/manual_reset_event.h"
#include "tasks/iq_task_manager.h"

struct TaskManagerTestAccess {
  static void SetWakeEvent(CYXIQTaskManager& manager,
                           std::unique_ptr<yxplatform::ManualResetEvent> event) {
    manager.SetWakeEvent(std::move(event));
  }
};
