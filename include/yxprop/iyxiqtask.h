// One request/answer exchange with the server, run by another module through the property
// service. The service owns the task; callers borrow it from CreateIQTask until Finish (a reply
// task: until Send). Texts are zero-terminated narrow strings.
//
// Order of use: SetListener (optional), SetTo or SetReplyTo, SetQuery, Send, then for a request
// wait for code 2 or poll HasResult, GetResult, Finish. After Finish the pointer is gone.
//
// Any thread, listeners included, may call the operations; none throws. Only Finish waits: for the
// listener calls of this task under way on other threads (not for one the calling thread is
// inside), so that once Finish returned no listener of the task is called again, with any code.
// A Finish on one thread may delete the task once it returned: an operation of another thread on
// the same task must have begun by then (for example, a Finish of the owner that waits while the
// listener finishes the task from inside its call is safe).
//
// Swapping listeners: SetListener replaces the pointer and waits for nothing. A call of the old
// listener that is under way runs to its end, and one that was decided just before SetListener
// returned (the old pointer already read) may still reach the old listener afterwards; every call
// decided after it reaches the new one. So keep an old listener alive until the task is finished,
// or until you know by other means that none of its calls is under way.
#pragma once

#include <cstdint>
#include <string>

#include "host/string_map.h"
#include "yxprop/iiqtaskevent.h"

class IYXIQTask {
 public:
  virtual int32_t SetListener(IIQTaskEvent* listener) = 0;
  virtual int32_t SetTo(const char* to) = 0;
  virtual int32_t SetReplyTo(const char* id, const char* to) = 0;
  // Both maps are copied; pass empty maps for none.
  virtual int32_t SetQuery(const char* type, const char* xmlns, const StringMap* attributes,
                           const StringMap* extra) = 0;
  // 0 when the IQ was handed to the query channel, -1 when not.
  virtual int32_t Send() = 0;
  virtual bool HasResult() = 0;
  // Copies the answer (the whole iq stanza, UTF-8) into `out`: 0; -1 without an answer, `out`
  // untouched.
  virtual int32_t GetResult(std::string* out) = 0;
  virtual int32_t Finish() = 0;

 protected:
  ~IYXIQTask() = default;
};
