// What the task manager needs of the service it sends for, handed to it at construction: the
// query channel of the moment and the signed-in user, whose bare id and domain an answer without
// a full target may come from.
//
// Implemented by the service's QueryChannelSlot, which outlives its manager. Any thread; the
// channel is set at startup and cleared at shutdown after the worker has stopped.
#pragma once

#include <string>

#include "host/query_info.h"

namespace yxprop {

class QueryChannelSource {
 public:
  // The channel to send through; null while there is none.
  virtual IQueryInfo* QueryChannel() const = 0;
  // The signed-in user's id, written into `id` over what it held (its room is reused); empty
  // when the host does not know it. May throw std::bad_alloc.
  virtual void SignedInUser(std::u16string* id) const = 0;

 protected:
  ~QueryChannelSource() = default;
};

}  // namespace yxprop
