// A host may load and unload the module many times in one process (a plug-in switched off and on
// again). What a load takes of the operating system (handles, views of sections) must go with
// the unload: in a 32-bit process a view left behind by every load eats the address space. The
// C++ run-time linked into the module may keep a share of its own (on Windows mingw-w64's POSIX
// threads library registers the loading thread, with a thread handle and an event, and keeps
// them after the unload); a module that does nothing, built the same way, shows that share, and
// the module may leave no more than it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "harness/harness.h"
#include "harness/process_info.h"
#include "tests/module_test.h"

namespace {

using yxharness::CurrentProcessResources;
using yxharness::ProcessResources;

constexpr int kLives = 100;

// Load, start, shut down, unload, as the host does.
void RunOneLife(const std::string& module) {
  yxharness::Harness h;
  ASSERT_TRUE(h.Load(module)) << h.LoadError();
  ASSERT_EQ(h.Startup(), 0);
  h.Shutdown();
  h.Unload();
}

struct Left {
  ProcessResources before;  // after a first life, which settles what the process keeps for good
  ProcessResources after;   // after kLives more
  size_t Handles() const { return after.handles - before.handles; }
};

Left LivesOf(const std::string& module) {
  Left left;
  RunOneLife(module);
  left.before = CurrentProcessResources();
  for (int life = 0; life < kLives && !testing::Test::HasFatalFailure(); ++life) {
    RunOneLife(module);
  }
  left.after = CurrentProcessResources();
  std::printf("%s: after 1 life %zu handles, %zu views (%zu bytes); after %d more %zu handles, "
              "%zu views (%zu bytes)\n",
              module.c_str(), left.before.handles, left.before.mappedViews,
              left.before.mappedBytes, kLives, left.after.handles, left.after.mappedViews,
              left.after.mappedBytes);
  return left;
}

TEST(LoadCyclesTest, HundredLivesLeaveNoViewAndNoMoreHandlesThanTheRunTimeAlone) {
  const Left bare = LivesOf(YXPROP_BARE_MODULE_PATH);
  if (HasFatalFailure()) return;
  const Left module = LivesOf(yxtest::ModuleUnderTest());
  if (HasFatalFailure()) return;
  for (const Left* left : {&bare, &module}) {
    EXPECT_EQ(left->after.mappedViews, left->before.mappedViews);
    EXPECT_EQ(left->after.mappedBytes, left->before.mappedBytes);
  }
  // A handle of the system's own may come and go between two counts; one per life may not.
  EXPECT_LE(module.Handles(), bare.Handles() + kLives / 10);
}

}  // namespace
