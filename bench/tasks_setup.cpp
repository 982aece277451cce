#include "bench/tasks_setup.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "plugin/yx_prop.h"

namespace yxbench {

IYXIQTask* SendRequest(BenchHost& host, IIQTaskEvent* listener) {
  IYXIQTask* task = nullptr;
  if (host.Service().CreateIQTask(&task) != 0 || task == nullptr) {
    std::fprintf(stderr, "bench: CreateIQTask failed\n");
    std::abort();
  }
  // Set before Send, so that an answer arriving at once on the worker finds its listener.
  if (listener != nullptr) task->SetListener(listener);
  const StringMap none;
  task->SetQuery("get", "yx:bench:items", &none, &none);
  if (task->Send() != 0) {
    std::fprintf(stderr, "bench: Send failed\n");
    std::abort();
  }
  return task;
}

bool DispatchTaken(benchmark::State& state, CYXProp& service, std::string& answer) {
  if (service.OnQueryInfo(0, nullptr, kResultIqResult, answer.data()) == 1) return true;
  state.SkipWithError("the answer was not taken by its task");
  return false;
}

void QueueWaitingTasks(BenchHost& host, int64_t count) {
  for (int64_t i = 0; i < count; ++i) SendRequest(host, nullptr);
}

int64_t QueueWaitingTasksWithin(BenchHost& host, int64_t count, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int64_t i = 0; i < count; ++i) {
    // The clock is read every thousand tasks: its cost stays out of the queueing.
    if (i % 1000 == 0 && std::chrono::steady_clock::now() > deadline) return i;
    SendRequest(host, nullptr);
  }
  return count;
}

// One task's listener: stamps the call, finishes the task, and says once it will not be called
// again (so that it can serve another task).
class TasksInTurn::Listener final : public IIQTaskEvent {
 public:
  explicit Listener(TasksInTurn& owner) : owner_(owner) {}

  int32_t OnIQTaskEvent(int32_t code, const char*, int32_t) override {
    if (code != 2) return 0;
    owner_.calledAt_.store(NowNs(), std::memory_order_relaxed);
    task->Finish();
    owner_.answered_.fetch_add(1, std::memory_order_release);
    done.store(true, std::memory_order_release);
    return 0;
  }

  IYXIQTask* task = nullptr;
  std::string answer;
  std::atomic<bool> done{false};

 private:
  TasksInTurn& owner_;
};

TasksInTurn::TasksInTurn(BenchHost& host, int64_t count) : host_(host) {
  for (int64_t i = 0; i < count; ++i) SendOne();
}

// A task answered but not called back yet still has its listener's address: the listener lives
// until that call is over (for a few seconds at most).
TasksInTurn::~TasksInTurn() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (const std::unique_ptr<Listener>& listener : handedOut_) {
    while (!listener->done.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  }
}

void TasksInTurn::SendOne() {
  std::unique_ptr<Listener> listener;
  if (!spare_.empty()) {
    listener = std::move(spare_.back());
    spare_.pop_back();
    listener->done.store(false);
  } else {
    listener = std::make_unique<Listener>(*this);
  }
  listener->task = SendRequest(host_, listener.get());
  listener->answer = AnswerStanza(host_.Channel().LastId());
  waiting_.push_back(std::move(listener));
}

const std::string& TasksInTurn::NextAnswer() {
  handedOut_.push_back(std::move(waiting_.front()));
  waiting_.pop_front();
  return handedOut_.back()->answer;
}

void TasksInTurn::Refill() {
  size_t sent = 0;
  for (auto it = handedOut_.begin(); it != handedOut_.end();) {
    // A listener whose task has not been called back yet stays handed out.
    if (!(*it)->done.load(std::memory_order_acquire)) {
      ++it;
      continue;
    }
    spare_.push_back(std::move(*it));
    it = handedOut_.erase(it);
    ++sent;
  }
  for (size_t i = 0; i < sent; ++i) SendOne();
}

}  // namespace yxbench
