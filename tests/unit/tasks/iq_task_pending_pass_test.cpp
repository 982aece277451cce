// The worker's pass over a long queue in which only some tasks are answered or finished: it must
// do exactly what a walk of the whole queue does (call back every answered, unfinished task with
// a listener and delete every finished one, in queue order), however the states are scattered
// and in whichever order they were reached, and keep doing so pass after pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "unit/tasks/task_test_support.h"

namespace tasktest {
namespace {

class PendingPassTest : public TaskManagerFixture {
 protected:
  static constexpr int kTasks = 60;

  void SetUp() override {
    TaskManagerFixture::SetUp();
    for (int i = 0; i < kTasks; ++i) {
      // Every listener logs its task's number, so log_ shows the order of the calls across tasks.
      listeners_[i].React([this, i](int32_t code, const char*) {
        if (code == 2) log_.push_back(i);
      });
      tasks_.push_back(SentRequest("", &listeners_[i]));
      ids_.push_back(LastId());
    }
  }

  void AnswerTask(int i) { ASSERT_EQ(Match(Answer("result", ids_[i])), 1); }

  std::vector<int> log_;
  std::array<RecordingListener, kTasks> listeners_;
  std::vector<IYXIQTask*> tasks_;
  std::vector<std::string> ids_;
};

struct Scatter {
  const char* name;
  std::vector<int> answered;  // in the order the answers arrive
  std::vector<int> finished;  // in the order the tasks are finished
};

// A case reads as its name wherever GoogleTest prints it (the test lists CTest reads included),
// not as the bytes of its pointers, which change at every link.
void PrintTo(const Scatter& scatter, std::ostream* out) { *out << scatter.name; }

class PendingPassScatterTest : public PendingPassTest,
                               public ::testing::WithParamInterface<Scatter> {};

TEST_P(PendingPassScatterTest, PassMatchesAWalkOfTheWholeQueue) {
  const Scatter& scatter = GetParam();
  for (int i : scatter.answered) AnswerTask(i);
  for (int i : scatter.finished) tasks_[i]->Finish();
  std::vector<int> expected;
  for (int i = 0; i < kTasks; ++i) {
    const bool answered = std::find(scatter.answered.begin(), scatter.answered.end(), i) !=
                          scatter.answered.end();
    const bool finished = std::find(scatter.finished.begin(), scatter.finished.end(), i) !=
                          scatter.finished.end();
    if (answered && !finished) expected.push_back(i);
  }
  const size_t left = kTasks - scatter.finished.size();

  Pass();
  EXPECT_EQ(log_, expected);
  EXPECT_EQ(manager_->TaskCount(), left);
  // A second pass calls the same tasks again and deletes nothing more.
  log_.clear();
  Pass();
  EXPECT_EQ(log_, expected);
  EXPECT_EQ(manager_->TaskCount(), left);
}

INSTANTIATE_TEST_SUITE_P(
    States, PendingPassScatterTest,
    ::testing::Values(
        Scatter{"Nothing", {}, {}},
        Scatter{"AnsweredBackToFront", {59, 31, 7, 0}, {}},
        Scatter{"FinishedWithoutAnswer", {}, {40, 3, 22}},
        Scatter{"AnsweredThenFinished", {5, 6, 50}, {6, 50}},
        Scatter{"AnsweredTwice", {12, 12, 30}, {}},
        Scatter{"Mixed", {58, 2, 44, 17, 9}, {17, 1, 58, 33}}),
    [](const ::testing::TestParamInfo<Scatter>& info) { return std::string(info.param.name); });

// Tasks that nobody answered are not among the pending ones when the pass starts. Finished from
// a callback, the one behind the called task goes in this pass (a walk of the queue would reach
// it), the one in front of it at the next pass.
TEST_F(PendingPassTest, UnansweredTasksFinishedFromACallbackGoAsInAWalkOfTheQueue) {
  RecordingListener caller;
  tasks_[20]->SetListener(&caller);
  AnswerTask(20);
  caller.React([&](int32_t code, const char*) {
    if (code != 2) return;
    tasks_[40]->Finish();
    tasks_[5]->Finish();
  });
  Pass();
  EXPECT_EQ(caller.Count(2), 1u);
  EXPECT_EQ(manager_->TaskCount(), static_cast<size_t>(kTasks) - 1);
  caller.React(nullptr);
  Pass();
  EXPECT_EQ(manager_->TaskCount(), static_cast<size_t>(kTasks) - 2);
  EXPECT_EQ(caller.Count(2), 2u);
}

}  // namespace
}  // namespace tasktest
