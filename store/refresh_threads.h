// (placeholder until the property store lands) The ACL refresh threads of the service.
#pragma once

#include "platform/thread.h"

class RefreshThreads {
 public:
  // Starts proc(parameter) on a tracked thread; false when closed.
  bool Start(yxplatform::ThreadProc proc, void* parameter);
  // Refuses further starts and joins every thread started so far.
  void CloseAndJoin();
};
