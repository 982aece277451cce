// The schedule perturbation: the seed it reports, and that, on, it opens the window between a
// lock's release and its next acquisition that code checking under one hold and acting under
// the next leaves to chance.
#include "platform/schedule_perturbation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <thread>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace yxplatform {
namespace {

class SchedulePerturbationTest : public testing::Test {
 protected:
  void SetUp() override { before_ = SchedulePerturbationSeed(); }
  void TearDown() override { SetSchedulePerturbation(before_); }

 private:
  std::optional<uint64_t> before_;
};

TEST_F(SchedulePerturbationTest, ReportsTheSeedInForceAndNoneWhileOff) {
  SetSchedulePerturbation(42);
  EXPECT_EQ(SchedulePerturbationSeed(), std::optional<uint64_t>(42));
  ReseedSchedulePerturbation(7);
  EXPECT_EQ(SchedulePerturbationSeed(), std::optional<uint64_t>(42));
  SetSchedulePerturbation(std::nullopt);
  EXPECT_EQ(SchedulePerturbationSeed(), std::nullopt);
}

// Two threads read a counter under one hold of the lock and write it back incremented under the
// next: an increment is lost whenever the other thread gets in between. The perturbation pauses
// threads right after a release, so that the other one gets in.
class Counter {
 public:
  void IncrementInTwoHolds() {
    uint64_t seen = 0;
    {
      MutexLock guard(mutex_);
      seen = value_;
    }
    MutexLock guard(mutex_);
    value_ = seen + 1;
  }
  uint64_t Value() {
    MutexLock guard(mutex_);
    return value_;
  }

 private:
  Mutex mutex_;
  uint64_t value_ YX_GUARDED_BY(mutex_) = 0;
};

TEST_F(SchedulePerturbationTest, OnItLetsAnotherThreadInBetweenTwoHoldsOfALock) {
  SetSchedulePerturbation(1);
  constexpr uint64_t kEach = 20000;
  Counter counter;
  std::thread other([&] {
    for (uint64_t i = 0; i < kEach; ++i) counter.IncrementInTwoHolds();
  });
  for (uint64_t i = 0; i < kEach; ++i) counter.IncrementInTwoHolds();
  other.join();
  EXPECT_LT(counter.Value(), 2 * kEach);
}

}  // namespace
}  // namespace yxplatform
