/*
 * Runs named jobs, each on its own thread, and hands the finished ones back. Spawn puts a job in
 * the map and starts its thread; the thread writes the result, then sets done under mutex_ and
 * signals ended_, on which Join and JoinAll wait. Once a job is out of the map its name can be
 * spawned again.
 */
#include "tools/yxprop-host/host_threads.h"

#include <utility>

#include "harness/thread_name.h"

namespace yxhosttool {

HostThreads::~HostThreads() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto& [name, job] : jobs_) {
    if (!job->thread.joinable()) continue;
    // One the session reported as stuck is let go rather than waited for without end.
    if (job->done) {
      job->thread.join();
    } else {
      job->thread.detach();
    }
  }
}

bool HostThreads::Spawn(const std::string& name, const std::string& line, uint64_t windowStart,
                        std::function<void(CallResult&)> work) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (jobs_.count(name) != 0) return false;
  auto job = std::make_unique<Job>();
  job->name = name;
  job->line = line;
  job->windowStart = windowStart;
  Job* const running = job.get();
  // The job goes into the map before its thread starts, and since the map holds a pointer, running
  // stays valid when the unique_ptr is moved.
  jobs_.emplace(name, std::move(job));
  // The mutex is held until the thread member is set, so a waiter that sees done finds a thread it
  // can join.
  running->thread = std::thread([this, running, work = std::move(work)] {
    yxharness::NameThisThread(running->name);
    work(running->result);
    {
      std::lock_guard<std::mutex> done(mutex_);
      running->done = true;
    }
    ended_.notify_all();
  });
  return true;
}

HostThreads::JoinOutcome HostThreads::Join(const std::string& name,
                                           std::chrono::milliseconds timeout,
                                           std::unique_ptr<Job>* ended) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto found = jobs_.find(name);
  if (found == jobs_.end()) return JoinOutcome::kNoSuchJob;
  Job& job = *found->second;
  // On a timeout the job stays in the map and can be joined again later.
  if (!ended_.wait_for(lock, timeout, [&job] { return job.done; })) {
    return JoinOutcome::kStillRunning;
  }
  std::unique_ptr<Job> taken = std::move(found->second);
  jobs_.erase(found);
  lock.unlock();
  taken->thread.join();
  *ended = std::move(taken);
  return JoinOutcome::kEnded;
}

std::vector<std::pair<std::string, std::string>> HostThreads::Running() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::pair<std::string, std::string>> running;
  for (const auto& [name, job] : jobs_) {
    if (!job->done) running.emplace_back(name, job->line);
  }
  return running;
}

std::vector<std::string> HostThreads::JoinAll(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::unique_ptr<Job>> ended;
  std::vector<std::string> stuck;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The outcome of the wait is not needed, as the loop below sorts the jobs by done either way.
    ended_.wait_until(lock, deadline, [this] {
      for (const auto& [name, job] : jobs_) {
        if (!job->done) return false;
      }
      return true;
    });
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (it->second->done) {
        ended.push_back(std::move(it->second));
        it = jobs_.erase(it);
      } else {
        stuck.push_back(it->first);
        ++it;
      }
    }
  }
  for (std::unique_ptr<Job>& job : ended) job->thread.join();
  return stuck;
}

}  // namespace yxhosttool
