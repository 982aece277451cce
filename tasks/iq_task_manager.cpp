// (placeholder until the IQ tasks land)
#include "tasks/iq_task_manager.h"

#include "platform/clock.h"

CYXIQTaskManager::CYXIQTaskManager() = default;
CYXIQTaskManager::~CYXIQTaskManager() = default;
int32_t CYXIQTaskManager::OnBaseThreadRun() {
  if (!wakeEvent_) {
    if (!running.load()) return -1;
    yxplatform::SleepMs(100);
    return 0;
  }
  wakeEvent_->Wait();
  wakeEvent_->Reset();
  return 0;
}
int32_t CYXIQTaskManager::OnBaseThreadDestroy() { return CYXBaseThread::OnBaseThreadDestroy(); }
int32_t CYXIQTaskManager::CreateTask(IYXIQTask**) { return -1; }
void CYXIQTaskManager::ClearTasks() {}
int32_t CYXIQTaskManager::MatchAnswer(const char*) { return -1; }
void CYXIQTaskManager::SetWakeEvent(std::unique_ptr<yxplatform::ManualResetEvent> event) {
  wakeEvent_ = std::move(event);
}
void CYXIQTaskManager::CloseWakeEvent() { wakeEvent_.reset(); }
