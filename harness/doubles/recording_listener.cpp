/*
 * Appends each call to a list under the mutex, then wakes the waiters, then runs the reaction. A
 * thread coming back from WaitFor may therefore find the reaction still running or not yet begun.
 * The queries read that list, which is never cleared, so counts cover the listener's whole life.
 */
#include "harness/doubles/recording_listener.h"

#include <utility>

namespace yxdoubles {

int32_t RecordingListener::OnIQTaskEvent(int32_t code, const char* text, int32_t reserved) {
  std::function<void(int32_t, const char*)> react;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({code, text ? std::optional<std::string>(text) : std::nullopt, reserved,
                      std::this_thread::get_id()});
    // A copy lets the reaction call Calls, React or the listener itself without locking mutex_
    // twice.
    react = react_;
  }
  changed_.notify_all();
  if (react) react(code, text);
  return 77;
}

void RecordingListener::React(std::function<void(int32_t, const char*)> react) {
  std::lock_guard<std::mutex> lock(mutex_);
  react_ = std::move(react);
}

std::vector<ListenerCall> RecordingListener::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<int32_t> RecordingListener::Codes() const {
  std::vector<int32_t> codes;
  for (const ListenerCall& call : Calls()) codes.push_back(call.code);
  return codes;
}

size_t RecordingListener::Count(int32_t code) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return CountLocked(code);
}

std::optional<ListenerCall> RecordingListener::Last(int32_t code) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
    if (it->code == code) return *it;
  }
  return std::nullopt;
}

bool RecordingListener::WaitFor(int32_t code, size_t times,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count is tested before sleeping and after each wake-up, so calls that came earlier count
  // too, and times 0 succeeds at once.
  return changed_.wait_for(lock, timeout, [&] { return CountLocked(code) >= times; });
}

// The caller holds mutex_; Count would lock it a second time.
size_t RecordingListener::CountLocked(int32_t code) const {
  size_t n = 0;
  for (const ListenerCall& call : calls_) n += call.code == code ? 1 : 0;
  return n;
}

}  // namespace yxdoubles
