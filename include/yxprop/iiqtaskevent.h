// The listener of an IQ task, implemented by the module that runs the task. Not owned by the task.
//
// Codes: 0 at the end of every SetQuery (caller's thread, text null); 1 after every Send (caller's
// thread, text null); 2 when the task holds an answer (the service's worker thread, with the task
// manager's lock held; text is the answer, valid only during the call; repeated at every pass of
// the worker until the task is finished). The third argument is always 0; the result is ignored.
#pragma once

#include <cstdint>

class IIQTaskEvent {
 public:
  virtual int32_t OnIQTaskEvent(int32_t code, const char* text, int32_t reserved) = 0;

 protected:
  ~IIQTaskEvent() = default;
};
