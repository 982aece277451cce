// An IQ task listener double for unit and integration tests: records every call (code, text,
// reserved value and the calling thread), lets a test wait for a code, and runs an optional
// reaction inside the call. Listeners whose behaviour is the point of a test (one that finishes,
// blocks or re-enters) are built on it through React, or stand on their own beside the test.
//
// Owned by the test and must outlive every task it is set on. Any thread; the reaction runs on the
// calling thread, outside the listener's lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "yxprop/iiqtaskevent.h"

namespace yxdoubles {

// One call of a listener; a null text is nullopt.
struct ListenerCall {
  int32_t code;
  std::optional<std::string> text;
  int32_t reserved;
  std::thread::id thread;
};

class RecordingListener final : public IIQTaskEvent {
 public:
  // Returns 77 to every call: the task ignores what its listener returns.
  int32_t OnIQTaskEvent(int32_t code, const char* text, int32_t reserved) override;

  // Runs inside every later call, on the calling thread.
  void React(std::function<void(int32_t code, const char* text)> react);

  std::vector<ListenerCall> Calls() const;
  std::vector<int32_t> Codes() const;
  size_t Count(int32_t code) const;
  // The latest call with `code`; nullopt when none came.
  std::optional<ListenerCall> Last(int32_t code) const;
  // Waits until `code` was seen `times` times; false when it was not within `timeout`.
  bool WaitFor(int32_t code, size_t times,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  size_t CountLocked(int32_t code) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ListenerCall> calls_;                        // guarded by mutex_
  std::function<void(int32_t, const char*)> react_;        // guarded by mutex_
};

}  // namespace yxdoubles
