// What one task operation costs may not grow with the queue: creating, answering and finishing a
// task, and the worker's pass that deletes it, make no room in proportion to the tasks queued
// before it (a vector of spare entries that each new task regrew, under the lock, made every
// create cost as much as copying the whole queue's entries). This program replaces operator new
// to see the largest block asked for while it watches.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "unit/tasks/task_test_support.h"

namespace {

std::atomic<bool> watching{false};
std::atomic<size_t> largestWatched{0};

void* Allocate(std::size_t size) {
  if (watching.load(std::memory_order_relaxed)) {
    size_t seen = largestWatched.load(std::memory_order_relaxed);
    while (size > seen && !largestWatched.compare_exchange_weak(seen, size)) {
    }
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace tasktest {
namespace {

// The largest block allocated while it lived.
class LargestAllocation {
 public:
  LargestAllocation() {
    largestWatched.store(0);
    watching.store(true);
  }
  ~LargestAllocation() { watching.store(false); }
  size_t Bytes() const { return largestWatched.load(); }
};

using TaskQueueGrowthTest = TaskManagerFixture;

TEST_F(TaskQueueGrowthTest, TaskOperationsMakeNoRoomInProportionToTheQueue) {
  constexpr int kQueued = 20000;
  constexpr int kAdded = 100;
  // Far below what any structure holding an entry per queued task would take.
  constexpr size_t kBlockLimit = 4096;
  // One unsent task from the start, so that the new ones join an index entry that exists.
  NewTask();
  for (int i = 0; i < kQueued; ++i) SentRequest();
  IYXIQTask* const answered = SentRequest();
  const std::string answeredId = LastId();

  std::vector<IYXIQTask*> added;
  added.reserve(kAdded);
  {
    const LargestAllocation creating;
    // New tasks that stay queued: each one is the longest queue yet.
    for (int i = 0; i < kAdded; ++i) added.push_back(NewTask());
    EXPECT_LT(creating.Bytes(), kBlockLimit);
  }
  {
    const LargestAllocation answering;
    EXPECT_EQ(Match(Answer("result", answeredId)), 1);
    EXPECT_LT(answering.Bytes(), kBlockLimit);
  }
  {
    const LargestAllocation finishing;
    for (IYXIQTask* task : added) task->Finish();
    answered->Finish();
    Pass();
    EXPECT_LT(finishing.Bytes(), kBlockLimit);
  }
  EXPECT_EQ(manager_->TaskCount(), static_cast<size_t>(kQueued + 1));
}

}  // namespace
}  // namespace tasktest
