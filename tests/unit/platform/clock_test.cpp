#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace yxplatform {
namespace {

int64_t SystemSeconds() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
      .time_since_epoch()
      .count();
}

// Time64 minus the system's seconds, read within one second so that no tick falls between.
int64_t ObservedOffset() {
  for (;;) {
    const int64_t before = SystemSeconds();
    const int64_t moved = Time64();
    if (SystemSeconds() == before) return moved - before;
  }
}

class SecondsClockTest : public testing::Test {
 protected:
  void TearDown() override { ResetSecondsClock(); }
};

TEST_F(SecondsClockTest, FollowsTheSystemClockWithoutOffset) {
  ResetSecondsClock();
  EXPECT_EQ(ObservedOffset(), 0);
  EXPECT_GT(Time64(), int64_t{1600000000});  // seconds since 1970, not milliseconds or ticks
  EXPECT_LT(Time64(), int64_t{1} << 40);
}

TEST_F(SecondsClockTest, MovesAddUpExactlyAndResetReturnsToZero) {
  struct Step {
    int64_t move;
    int64_t offsetAfter;
  };
  const Step steps[] = {{180000, 180000},
                        {-86400, 93600},
                        {0, 93600},
                        {-200000, -106400},
                        {int64_t{5} << 33, (int64_t{5} << 33) - 106400}};
  ResetSecondsClock();
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "move=" << step.move);
    MoveSecondsClock(step.move);
    EXPECT_EQ(ObservedOffset(), step.offsetAfter);
  }
  ResetSecondsClock();
  EXPECT_EQ(ObservedOffset(), 0);
}

TEST(TickCountTest, CountsMillisecondsOfTheSteadyClock) {
  const uint32_t first = TickCount();
  SleepMs(60);
  const uint32_t second = TickCount();
  // Unsigned difference: correct across the 2^32 wrap too. Windows' tick count moves in steps of
  // the system timer (10 to 16 ms).
  const uint32_t elapsed = second - first;
  EXPECT_GE(elapsed, 60u - 16u);
  EXPECT_LT(elapsed, 20000u);

  const auto steadyMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  const uint32_t expected = static_cast<uint32_t>(static_cast<uint64_t>(steadyMs));
  // Either side of the steady clock: Windows' tick count lags it by up to one timer step.
  const auto apart = static_cast<int32_t>(TickCount() - expected);
  EXPECT_LT(apart < 0 ? -static_cast<int64_t>(apart) : apart, 5000);
}

TEST(TickCountTest, NeverGoesBackwards) {
  uint32_t last = TickCount();
  for (int i = 0; i < 100000; ++i) {
    const uint32_t now = TickCount();
    EXPECT_LT(static_cast<uint32_t>(now - last), 0x80000000u);
    last = now;
  }
}

// A frozen clock stands still over a second boundary and takes moves exactly; thawed, it goes on
// from where it stood, so nothing that was valid at the freeze jumps into the past or future.
TEST_F(SecondsClockTest, FrozenItStandsStillTakesMovesAndThawedItGoesOnWithoutAJump) {
  FreezeSecondsClock();
  ASSERT_TRUE(SecondsClockFrozen());
  const int64_t frozen = Time64();
  const int64_t start = SystemSeconds();
  while (SystemSeconds() == start) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Time64(), frozen);
  MoveSecondsClock(600);
  EXPECT_EQ(Time64(), frozen + 600);
  FreezeSecondsClock();  // a second freeze keeps the first one's second
  EXPECT_EQ(Time64(), frozen + 600);
  ThawSecondsClock();
  EXPECT_FALSE(SecondsClockFrozen());
  const int64_t thawed = Time64();
  EXPECT_GE(thawed, frozen + 600);
  EXPECT_LE(thawed, frozen + 601);
}

}  // namespace
}  // namespace yxplatform
