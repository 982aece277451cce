// One request/answer exchange with the server, run by another module through the property
// service. The service owns the task; callers borrow it from CreateIQTask until Finish (a reply
// task: until Send). Texts are zero-terminated narrow strings.
//
// Order of use: SetListener (optional), SetTo or SetReplyTo, SetQuery, Send, then for a request
// wait for code 2 or poll HasResult, GetResult, Finish. After Finish the pointer is gone.
//
// Any thread, listeners included, may call the operations; none throws. HasResult and GetResult
// never wait for a listener; SetListener and Finish wait only for a code 2 call of this task
// running on another thread (see IIQTaskEvent).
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
