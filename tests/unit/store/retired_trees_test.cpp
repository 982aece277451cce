// The retired trees: each is kept for the grace period and freed after it, never more than
// kMaxRetired are kept, Claim and TryKeep never free a tree before its time, Keep frees the
// oldest early (and only when it must), and RoomIn says how long until a place frees up. The
// clock is the test's own, moved by hand.
#include "store/retired_trees.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;
using Clock = RetiredTrees::Clock;

constexpr milliseconds kGrace{5000};

std::atomic<int64_t> fakeMs{1'000'000};

Clock::time_point FakeNow() { return Clock::time_point(milliseconds(fakeMs.load())); }

std::unique_ptr<CYXProperty> Tree(const char16_t* value) {
  auto tree = std::make_unique<CYXProperty>(ePropertyNode, u"yx:acl");
  auto* acl = new CYXProperty(ePropertyNode, u"acl");
  tree->AddSubProperty(u"acl", acl, 1);
  acl->AddSubStrProperty(u"v", value, 1);
  return tree;
}

// The value "v" under "acl" of a tree, read as a holder of the node would; under ASan a freed
// tree shows here.
std::u16string Read(const CYXProperty* acl) {
  std::u16string value;
  return acl->FindSubStrValue(u"v", value) ? value : u"<missing>";
}

const CYXProperty* AclOf(const CYXProperty& tree) {
  CYXProperty* acl = nullptr;
  tree.FindSubProperty(u"acl", &acl);
  return acl;
}

class RetiredTreesTest : public ::testing::Test {
 protected:
  void Advance(milliseconds by) { fakeMs += by.count(); }

  // Fills every place with a tree retired `apart` after the one before; their "acl" nodes.
  std::vector<const CYXProperty*> FillAll(milliseconds apart = milliseconds(0)) {
    std::vector<const CYXProperty*> nodes;
    for (size_t i = 0; i < RetiredTrees::kMaxRetired; ++i) {
      if (i > 0) Advance(apart);
      std::unique_ptr<CYXProperty> tree = Tree(u"held");
      nodes.push_back(AclOf(*tree));
      RetiredTrees::Freed freed;
      EXPECT_TRUE(retired_.TryKeep(tree, freed));
      EXPECT_EQ(tree, nullptr);
    }
    return nodes;
  }

  RetiredTrees retired_{kGrace, &FakeNow};
};

TEST_F(RetiredTreesTest, KeepsATreeForTheGracePeriodAndFreesItAfterwards) {
  std::unique_ptr<CYXProperty> tree = Tree(u"1");
  const CYXProperty* acl = AclOf(*tree);
  RetiredTrees::Freed freed;
  ASSERT_TRUE(retired_.TryKeep(tree, freed));
  Advance(kGrace - milliseconds(1));
  retired_.FreeExpired();
  EXPECT_EQ(retired_.Count(), 1u);
  EXPECT_EQ(Read(acl), u"1");
  Advance(milliseconds(1));
  retired_.FreeExpired();
  EXPECT_EQ(retired_.Count(), 0u);
}

TEST_F(RetiredTreesTest, ClaimAndTryKeepNeverFreeATreeBeforeItsTime) {
  const std::vector<const CYXProperty*> held = FillAll(milliseconds(100));
  EXPECT_EQ(retired_.RoomIn(), kGrace - milliseconds(300));
  RetiredTrees::Freed freed;
  std::unique_ptr<CYXProperty> fifth = Tree(u"fifth");
  EXPECT_FALSE(retired_.TryKeep(fifth, freed));
  EXPECT_NE(fifth, nullptr);  // left with the caller
  EXPECT_FALSE(retired_.Claim(freed));
  EXPECT_EQ(retired_.Count(), RetiredTrees::kMaxRetired);
  for (const CYXProperty* acl : held) EXPECT_EQ(Read(acl), u"held");
  // Once the oldest's time is up, its place is there, and only it went.
  Advance(kGrace - milliseconds(300));
  EXPECT_EQ(retired_.RoomIn(), Clock::duration::zero());
  RetiredTrees::Place place = retired_.Claim(freed);
  ASSERT_TRUE(place);
  EXPECT_EQ(retired_.Count(), RetiredTrees::kMaxRetired - 1);
  for (size_t i = 1; i < held.size(); ++i) EXPECT_EQ(Read(held[i]), u"held");
  place.Fill(std::move(fifth), freed);
  EXPECT_EQ(retired_.Count(), RetiredTrees::kMaxRetired);
}

TEST_F(RetiredTreesTest, AClaimedPlaceIsTakenUntilItIsFilledOrLetGo) {
  FillAll();
  Advance(kGrace);
  RetiredTrees::Freed freed;
  std::vector<RetiredTrees::Place> places;
  for (size_t i = 0; i < RetiredTrees::kMaxRetired; ++i) {
    places.push_back(retired_.Claim(freed));
    ASSERT_TRUE(places.back());
  }
  EXPECT_EQ(retired_.Count(), 0u);
  EXPECT_FALSE(retired_.Claim(freed));
  std::unique_ptr<CYXProperty> tree = Tree(u"t");
  EXPECT_FALSE(retired_.TryKeep(tree, freed));
  EXPECT_EQ(retired_.RoomIn(), Clock::duration::max());
  // Let go unfilled: the place is free again.
  places.pop_back();
  EXPECT_EQ(retired_.RoomIn(), Clock::duration::zero());
  EXPECT_TRUE(retired_.TryKeep(tree, freed));
  // Filled with nothing: let go as well.
  places.back().Fill(nullptr, freed);
  EXPECT_FALSE(places.back());
  EXPECT_TRUE(retired_.Claim(freed));
}

TEST_F(RetiredTreesTest, KeepFreesTheOldestTreeEarlyOnlyWhenEveryPlaceIsTaken) {
  const std::vector<const CYXProperty*> held = FillAll(milliseconds(1000));
  // Retired at 0, 1, 2 and 3 s; now 3.5 s.
  Advance(milliseconds(500));
  RetiredTrees::Freed freed;
  retired_.Keep(Tree(u"forced"), freed);
  EXPECT_EQ(retired_.Count(), RetiredTrees::kMaxRetired);
  // The tree retired at 0 s went: the oldest left is the one of 1 s, due at 6 s.
  EXPECT_EQ(retired_.RoomIn(), milliseconds(2500));
  freed = {};
  for (size_t i = 1; i < held.size(); ++i) EXPECT_EQ(Read(held[i]), u"held");
}

TEST_F(RetiredTreesTest, NoTreeTakesNoPlaceAndFreesNothing) {
  const std::vector<const CYXProperty*> held = FillAll(milliseconds(10));
  const Clock::duration roomIn = retired_.RoomIn();
  RetiredTrees::Freed freed;
  retired_.Keep(nullptr, freed);
  std::unique_ptr<CYXProperty> none;
  EXPECT_TRUE(retired_.TryKeep(none, freed));
  EXPECT_EQ(retired_.Count(), RetiredTrees::kMaxRetired);
  EXPECT_EQ(retired_.RoomIn(), roomIn);
  freed = {};
  for (const CYXProperty* acl : held) EXPECT_EQ(Read(acl), u"held");
}

TEST_F(RetiredTreesTest, KeepWithEveryPlaceClaimedLeavesTheTreeToTheCaller) {
  RetiredTrees::Freed freed;
  std::vector<RetiredTrees::Place> places;
  for (size_t i = 0; i < RetiredTrees::kMaxRetired; ++i) places.push_back(retired_.Claim(freed));
  retired_.Keep(Tree(u"k"), freed);
  EXPECT_EQ(retired_.Count(), 0u);
  EXPECT_NE(freed.back(), nullptr);
}

TEST(RetiredTreesRealClockTest, ThreadsRetireAtOnce) {
  RetiredTrees retired(milliseconds(1));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        RetiredTrees::Freed freed;
        if (i % 3 == 0) {
          retired.Keep(Tree(u"t"), freed);
        } else if (RetiredTrees::Place place = retired.Claim(freed)) {
          place.Fill(Tree(u"c"), freed);
        } else {
          std::unique_ptr<CYXProperty> tree = Tree(u"k");
          retired.TryKeep(tree, freed);
        }
        (void)retired.RoomIn();
        if (i % 10 == 0) retired.FreeExpired();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(retired.Count(), RetiredTrees::kMaxRetired);
}

}  // namespace
