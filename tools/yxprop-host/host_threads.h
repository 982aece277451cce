// The host threads a script starts with spawn: each runs one command in the background under the
// name the script gave it, and join waits for it and takes its result.
//
// Owned by the session. Spawn, Join and Running are called on the session's thread; each job's
// own thread writes only its CallResult, before it marks itself done under the mutex, which is
// how the session's thread comes to read it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace yxhosttool {

// What one command run off the session's thread gave: its result and output, or its error.
struct CallResult {
  std::optional<int64_t> result;
  std::optional<std::string> output;
  std::string error;
};

class HostThreads {
 public:
  struct Job {
    std::string name;
    std::string line;      // the command as written
    uint64_t windowStart;  // where its effects begin on the timeline
    CallResult result;     // the job's thread's until `done`
    bool done = false;     // guarded by the mutex
    std::thread thread;
  };

  HostThreads() = default;
  // Joins every thread that has ended; one that has not is detached (the session ends the
  // program before that happens).
  ~HostThreads();
  HostThreads(const HostThreads&) = delete;
  HostThreads& operator=(const HostThreads&) = delete;

  // Runs `work` on a new thread named `name`. False when a job of that name has not been joined.
  bool Spawn(const std::string& name, const std::string& line, uint64_t windowStart,
             std::function<void(CallResult&)> work);
  // Waits up to `timeout` for the job `name` to end; when it did, `ended` receives it, joined and
  // forgotten.
  enum class JoinOutcome { kNoSuchJob, kEnded, kStillRunning };
  JoinOutcome Join(const std::string& name, std::chrono::milliseconds timeout,
                   std::unique_ptr<Job>* ended);
  // The names and commands of jobs that have not ended, in name order.
  std::vector<std::pair<std::string, std::string>> Running();
  // Waits up to `timeout` for every job to end and joins those that did; the names of the others.
  std::vector<std::string> JoinAll(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::map<std::string, std::unique_ptr<Job>> jobs_;
};

}  // namespace yxhosttool
