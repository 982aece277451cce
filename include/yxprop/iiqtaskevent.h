// The listener of an IQ task, implemented by the module that runs the task. Not owned by the task.
//
// Codes: 0 at the end of every SetQuery (caller's thread, text null); 1 after every Send (caller's
// thread, text null); 2 when the task holds an answer (the service's worker thread; text is the
// answer, valid only during the call; repeated at every pass of the worker until the task is
// finished). The third argument is always 0; the result is ignored.
//
// Every call is made with no lock of the service held: a listener may call any task operation
// and the service, and may wait for other threads; while it blocks in code 2 only the worker
// (further code 2 calls and the deletion of finished tasks) and a Finish of its task on another
// thread wait for it. Code 2 never comes while a Send of the task is under way. No call of any
// code comes once Finish of the task has returned: Finish waits for the calls of the task under
// way on other threads, so its caller must not hold anything such a call waits for. SetListener
// waits for nothing: a call of the replaced listener under way, or decided just before, may still
// run after it returned (see IYXIQTask). Dll_Shutdown waits for a code 2 call under way to
// return. An exception thrown by a listener is caught and dropped by the service.
#pragma once

#include <cstdint>

class IIQTaskEvent {
 public:
  virtual int32_t OnIQTaskEvent(int32_t code, const char* text, int32_t reserved) = 0;

 protected:
  ~IIQTaskEvent() = default;
};
