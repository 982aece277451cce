// A host may load and unload the module many times in one process (a plug-in switched off and on
// again). What a load takes of the operating system (handles, views of sections) must go with
// the unload: in a 32-bit process a view left behind by every load eats the address space.
#include <gtest/gtest.h>

#include <cstdio>

#include "harness/harness.h"
#include "harness/process_info.h"
#include "tests/module_test.h"

namespace {

using yxharness::CurrentProcessResources;
using yxharness::ProcessResources;

// Load, start, shut down, unload, as the host does.
void RunOneLife() {
  yxharness::Harness h;
  ASSERT_TRUE(h.Load(yxtest::ModuleUnderTest())) << h.LoadError();
  ASSERT_EQ(h.Startup(), 0);
  h.Shutdown();
  h.Unload();
}

TEST(LoadCyclesTest, HundredLivesLeaveNoHandleOrViewBehind) {
  constexpr int kLives = 100;
  // The first life settles what the process keeps for good (the loader's and the run-time's).
  RunOneLife();
  if (HasFatalFailure()) return;
  const ProcessResources before = CurrentProcessResources();
  for (int life = 0; life < kLives; ++life) {
    RunOneLife();
    if (HasFatalFailure()) return;
  }
  const ProcessResources after = CurrentProcessResources();
  std::printf("after 1 life: %zu handles, %zu views (%zu bytes); after %d more: %zu handles, "
              "%zu views (%zu bytes)\n",
              before.handles, before.mappedViews, before.mappedBytes, kLives, after.handles,
              after.mappedViews, after.mappedBytes);
  EXPECT_EQ(after.mappedViews, before.mappedViews);
  EXPECT_EQ(after.mappedBytes, before.mappedBytes);
  // A handle of the system's own may come and go between two counts; one per life may not.
  EXPECT_LT(after.handles, before.handles + kLives / 10);
}

}  // namespace
