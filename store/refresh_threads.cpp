#include "store/refresh_threads.h"

bool RefreshThreads::Start(yxplatform::ThreadProc, void*) { return false; }
void RefreshThreads::CloseAndJoin() {}
