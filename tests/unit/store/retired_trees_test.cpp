// The retired trees: each is kept for the grace period and freed after it, never more than
// kMaxRetired are kept, and RoomIn says how long until one more can be kept without freeing one
// early.
#include "store/retired_trees.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kGrace{200};

std::unique_ptr<CYXProperty> Tree(const char16_t* value) {
  auto tree = std::make_unique<CYXProperty>(ePropertyNode, u"yx:acl");
  auto* acl = new CYXProperty(ePropertyNode, u"acl");
  tree->AddSubProperty(u"acl", acl, 1);
  acl->AddSubStrProperty(u"v", value, 1);
  return tree;
}

TEST(RetiredTreesTest, KeepsATreeForTheGracePeriodAndFreesItAfterwards) {
  RetiredTrees retired(kGrace);
  auto tree = Tree(u"1");
  CYXProperty* acl = nullptr;
  ASSERT_TRUE(tree->FindSubProperty(u"acl", &acl));
  retired.Retire(std::move(tree));
  retired.FreeExpired();
  EXPECT_EQ(retired.Count(), 1u);
  // Still readable: under ASan a freed node would show here.
  std::u16string value;
  EXPECT_TRUE(acl->FindSubStrValue(u"v", value));
  EXPECT_EQ(value, u"1");
  std::this_thread::sleep_for(kGrace + milliseconds(50));
  retired.FreeExpired();
  EXPECT_EQ(retired.Count(), 0u);
}

TEST(RetiredTreesTest, RoomInTellsWhenTheOldestSlotFreesUp) {
  RetiredTrees retired(kGrace);
  retired.Retire(nullptr);  // ignored
  EXPECT_EQ(retired.Count(), 0u);
  for (size_t i = 0; i < RetiredTrees::kMaxRetired; ++i) {
    EXPECT_EQ(retired.RoomIn(), RetiredTrees::Clock::duration::zero());
    retired.Retire(Tree(u"x"));
  }
  EXPECT_EQ(retired.Count(), RetiredTrees::kMaxRetired);
  const auto wait = retired.RoomIn();
  EXPECT_GT(wait, RetiredTrees::Clock::duration::zero());
  EXPECT_LE(wait, kGrace);
  // A sleep may end up to a timer tick early by the steady clock (Windows' timer steps).
  std::this_thread::sleep_for(wait + milliseconds(20));
  EXPECT_EQ(retired.RoomIn(), RetiredTrees::Clock::duration::zero());
  // The trees whose time is up make room; the new one is kept.
  retired.Retire(Tree(u"y"));
  EXPECT_EQ(retired.Count(), 1u);
}

TEST(RetiredTreesTest, NeverKeepsMoreThanTheCapFreeingTheOldestEarly) {
  RetiredTrees retired(std::chrono::seconds(60));
  for (size_t i = 0; i < 3 * RetiredTrees::kMaxRetired; ++i) {
    retired.Retire(Tree(u"z"));
    EXPECT_LE(retired.Count(), RetiredTrees::kMaxRetired);
  }
  EXPECT_EQ(retired.Count(), RetiredTrees::kMaxRetired);
}

TEST(RetiredTreesTest, ThreadsRetireAtOnce) {
  RetiredTrees retired(milliseconds(1));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        retired.Retire(Tree(u"t"));
        (void)retired.RoomIn();
        if (i % 10 == 0) retired.FreeExpired();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(retired.Count(), RetiredTrees::kMaxRetired);
}

}  // namespace
