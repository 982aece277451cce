#include "tools/yxprop-host/task_listener.h"

namespace yxhosttool {

TaskListener::TaskListener(std::string task, yxharness::Timeline& timeline)
    : task_(std::move(task)), timeline_(timeline) {}

int32_t TaskListener::OnIQTaskEvent(int32_t code, const char* text, int32_t reserved) {
  timeline_.Add("listener.OnIQTaskEvent",
                {yxharness::F("task", task_), yxharness::F("code", int64_t{code}),
                 yxharness::F("text", text), yxharness::F("reserved", int64_t{reserved})});
  return 0;
}

}  // namespace yxhosttool
