// (placeholder until the IQ tasks land) Owns every IQ task of the service.
#pragma once

#include <cstdint>
#include <memory>

#include "host/yx_base_thread.h"
#include "platform/manual_reset_event.h"
#include "yxprop/iyxiqtask.h"

class CYXIQTaskManager : public YXCOMMON::CYXBaseThread {
 public:
  CYXIQTaskManager();
  ~CYXIQTaskManager() override;

  int32_t OnBaseThreadRun() override;
  int32_t OnBaseThreadDestroy() override;

  int32_t CreateTask(IYXIQTask** out);
  void ClearTasks();
  int32_t MatchAnswer(const char* answer);

  // The wake-up event: given by the service before the worker starts, closed after it ended.
  void SetWakeEvent(std::unique_ptr<yxplatform::ManualResetEvent> event);
  yxplatform::ManualResetEvent* WakeEvent() const { return wakeEvent_.get(); }
  void CloseWakeEvent();

 private:
  std::unique_ptr<yxplatform::ManualResetEvent> wakeEvent_;
};
