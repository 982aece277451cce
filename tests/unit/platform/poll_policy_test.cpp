// How long a waiter polls: the budget (what the signals cost their sender, as it is told) with a
// quarter more while the signals come within it, not at all once two have come late in a row,
// and never a budget beyond the longest poll however the sender was held up.
#include "platform/poll.h"

#include <gtest/gtest.h>

#include <chrono>

namespace yxplatform {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

constexpr nanoseconds kBudget = PollPolicy::kDefaultPollBudget;

TEST(PollPolicyTest, PollsOnlyWhileSignalsComeWithinTheBudget) {
  PollPolicy policy;
  const nanoseconds polls = kBudget + kBudget / 4;
  const nanoseconds sleeps = nanoseconds::zero();
  // A waiter that has seen nothing yet sleeps.
  EXPECT_EQ(policy.Window(), sleeps);
  struct Step {
    nanoseconds gap;
    bool signalled;
    nanoseconds window;  // the next wait's
  };
  const Step steps[] = {
      {kBudget / 8, true, polls},    // soon: polling begins
      {kBudget * 20, true, polls},   // one late signal changes nothing
      {kBudget / 2, true, polls},
      {kBudget * 20, true, polls},
      {kBudget * 30, true, sleeps},  // two in a row: the waiter sleeps at once
      {kBudget * 30, false, sleeps}, // a wait that timed out is late, too
      {kBudget, true, polls},        // within the budget (inclusive) again
      {kBudget, false, polls},
      {kBudget, false, sleeps},      // not signalled is late however short
      {nanoseconds::zero(), true, polls},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.gap.count());
    policy.Record(step.gap, step.signalled);
    EXPECT_EQ(policy.Window(), step.window);
  }
}

TEST(PollPolicyTest, TheBudgetFollowsWhatSignalsCostTheirSender) {
  PollPolicy policy;
  for (int i = 0; i < 200; ++i) policy.NoteSignalCost(microseconds(2));
  EXPECT_NEAR(static_cast<double>(policy.Budget().count()), 2000.0, 20.0);
  // A sender held up beyond the longest poll says nothing about what its work costs.
  policy.NoteSignalCost(kPollBeforeSleep + microseconds(1));
  policy.NoteSignalCost(nanoseconds(-5));
  policy.NoteSignalCost(nanoseconds::zero());
  EXPECT_NEAR(static_cast<double>(policy.Budget().count()), 2000.0, 20.0);
  for (int i = 0; i < 200; ++i) policy.NoteSignalCost(kPollBeforeSleep);
  EXPECT_LE(policy.Budget(), kPollBeforeSleep);
  EXPECT_GT(policy.Budget(), kPollBeforeSleep * 9 / 10);
  // Whether a signal came in time is judged by the budget learnt.
  policy.Record(policy.Budget(), true);
  EXPECT_EQ(policy.Window(), policy.Budget() + policy.Budget() / 4);
}

}  // namespace
}  // namespace yxplatform
