// Nodes handed out by the store outlive the tree's replacement: a refresh, a reload, ClearStore
// and an expiry reload retire the tree a node was handed out from instead of freeing it, and
// the retired tree keeps what it held. A tree nobody was handed a node of is not kept.
//
// The reads after each replacement are what fails under ASan when the old tree is freed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "store/acl_store.h"
#include "unit/store/store_docs.h"

namespace {

using storetest::AclDocument;

constexpr int64_t kDay = 86400;

// The retired trees' clock, moved by hand.
std::atomic<int64_t> retiredMs{0};
RetiredTrees::Clock::time_point RetiredNow() {
  return RetiredTrees::Clock::time_point(std::chrono::milliseconds(retiredMs.load()));
}
void AfterTheGracePeriod() { retiredMs += RetiredTrees::kGracePeriod.count(); }

std::u16string ValueOf(const CYXProperty& node, const char16_t* key) {
  std::u16string value;
  return node.FindSubStrValue(key, value) ? value : u"<missing>";
}

class AclStoreRetireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    yxplatform::ResetSecondsClock();
    ASSERT_EQ(store_.SetXmlText(AclDocument(u"1", std::nullopt, u"old").c_str()), 1);
    ASSERT_TRUE(store_.Refresh());
  }
  void TearDown() override { yxplatform::ResetSecondsClock(); }

  CYXAclStore store_{&RetiredNow};
};

struct Replacement {
  const char* name;
  std::function<void(CYXAclStore&)> replace;
};

TEST_F(AclStoreRetireTest, ANodeHandedOutStaysReadableAcrossEveryReplacement) {
  const Replacement replacements[] = {
      {"Refresh",
       [](CYXAclStore& store) {
         store.SetXmlText(AclDocument(u"2", std::nullopt, u"new").c_str());
         store.Refresh();
       }},
      {"ReloadUnderLock",
       [](CYXAclStore& store) {
         store.SetXmlText(AclDocument(u"2", std::nullopt, u"new").c_str());
         yxplatform::RecursiveLockGuard guard(AclStoreTestAccess::Lock(store));
         store.Reload();
       }},
      {"ClearStore", [](CYXAclStore& store) { store.ClearStore(); }},
      {"ExpiryReload",
       [](CYXAclStore& store) {
         store.SetXmlText(AclDocument(u"2", std::nullopt, u"new").c_str());
         yxplatform::MoveSecondsClock(2 * kDay);
         std::u16string value;
         store.QueryAclValue(u"a", value);
       }},
  };
  for (const Replacement& r : replacements) {
    SCOPED_TRACE(r.name);
    AfterTheGracePeriod();
    store_.SetXmlText(AclDocument(u"1", std::nullopt, u"old").c_str());
    ASSERT_TRUE(store_.Refresh());
    CYXProperty* acl = nullptr;
    CYXProperty* corp = nullptr;
    ASSERT_TRUE(store_.FindNode(u"acl", &acl));
    ASSERT_TRUE(store_.FindNode(u"corp", &corp));
    r.replace(store_);
    // Kept: the trees retired before are past their time, this one is not.
    EXPECT_GE(store_.RetiredCount(), 1u);
    // The old nodes hold what they held when they were handed out.
    EXPECT_EQ(ValueOf(*acl, u"a"), u"old");
    EXPECT_EQ(ValueOf(*corp, u"sn"), u"1");
    CYXProperty* current = nullptr;
    if (store_.FindNode(u"acl", &current)) {
      EXPECT_NE(current, acl);
    }
  }
}

TEST_F(AclStoreRetireTest, AnExpiryReloadOnACopyEndsAsTheReloadInPlaceWould) {
  CYXProperty* acl = nullptr;
  ASSERT_TRUE(store_.FindNode(u"acl", &acl));
  {
    // An entry of the add-on list, which a reload in place keeps.
    yxplatform::RecursiveLockGuard guard(AclStoreTestAccess::Lock(store_));
    CYXProperty* addons = nullptr;
    ASSERT_TRUE(store_.EnsureAddonsNode(&addons));
    ASSERT_NE(addons->AddSubStrProperty(u"kept", u"yes", 1), 0);
  }
  store_.SetXmlText(AclDocument(u"2", std::nullopt, u"new").c_str());
  yxplatform::MoveSecondsClock(2 * kDay);
  std::u16string value;
  ASSERT_TRUE(store_.QueryAclValue(u"a", value));
  EXPECT_EQ(value, u"new");
  EXPECT_EQ(ValueOf(*acl, u"a"), u"old");
  CYXProperty* addons = nullptr;
  ASSERT_TRUE(store_.FindNode(u"addons", &addons));
  EXPECT_EQ(ValueOf(*addons, u"kept"), u"yes");
  std::u16string serial;
  ASSERT_TRUE(store_.QueryCorpValue(u"sn", serial));
  EXPECT_EQ(serial, u"2");
}

// An "interval_time" of 0 makes every "acl" query reload. With a node handed out each reload
// retires the tree; once every place holds a tree younger than the grace period the reloads are
// put off, the tree answering as it is, rather than free a held tree early.
TEST_F(AclStoreRetireTest, ExpiryReloadsWithoutAFreePlaceArePutOffAndFreeNoHeldTree) {
  store_.SetXmlText(AclDocument(u"1", u"0", u"held").c_str());
  ASSERT_TRUE(store_.Refresh());
  CYXProperty* first = nullptr;
  ASSERT_TRUE(store_.FindNode(u"acl", &first));
  std::vector<CYXProperty*> held{first};
  std::u16string value;
  for (int i = 0; i < 12; ++i) {
    CYXProperty* corp = nullptr;
    ASSERT_TRUE(store_.FindNode(u"corp", &corp));
    held.push_back(corp);
    ASSERT_TRUE(store_.QueryAclValue(u"a", value));
    EXPECT_EQ(value, u"held");
    EXPECT_LE(store_.RetiredCount(), RetiredTrees::kMaxRetired);
  }
  EXPECT_EQ(store_.RetiredCount(), RetiredTrees::kMaxRetired);
  EXPECT_EQ(ValueOf(*first, u"a"), u"held");
  for (size_t i = 1; i < held.size(); ++i) EXPECT_EQ(ValueOf(*held[i], u"sn"), u"1");
  // Once the places free up, the reloads go on.
  AfterTheGracePeriod();
  ASSERT_TRUE(store_.QueryAclValue(u"a", value));
  CYXProperty* current = nullptr;
  ASSERT_TRUE(store_.FindNode(u"acl", &current));
  EXPECT_NE(current, first);
}

TEST_F(AclStoreRetireTest, ARefreshAfterAnExpiryReloadOnACopyFreesTheCopyNobodyHolds) {
  store_.SetXmlText(AclDocument(u"1", u"0").c_str());
  ASSERT_TRUE(store_.Refresh());
  AfterTheGracePeriod();
  CYXProperty* acl = nullptr;
  ASSERT_TRUE(store_.FindNode(u"acl", &acl));
  std::u16string value;
  ASSERT_TRUE(store_.QueryAclValue(u"a", value));  // retires the tree `acl` belongs to
  ASSERT_EQ(store_.RetiredCount(), 1u);
  ASSERT_TRUE(store_.Refresh());
  EXPECT_EQ(store_.RetiredCount(), 1u);
}

TEST_F(AclStoreRetireTest, AKnowledgeBaseAnswerHandsOutNothing) {
  AfterTheGracePeriod();
  store_.ClearStore();
  store_.AddKnowledgeBase({{u"k", u"v"}});
  store_.SetXmlText(AclDocument(u"2").c_str());
  ASSERT_TRUE(store_.Refresh());
  EXPECT_EQ(store_.RetiredCount(), 0u);
}

TEST_F(AclStoreRetireTest, ATreeNobodyWasHandedANodeOfIsFreedAtOnce) {
  for (int i = 0; i < 3; ++i) {
    store_.SetXmlText(AclDocument(u"x").c_str());
    store_.Refresh();
  }
  store_.ClearStore();
  EXPECT_EQ(store_.RetiredCount(), 0u);
  EXPECT_EQ(store_.RetireRoomIn(), RetiredTrees::Clock::duration::zero());
}

TEST_F(AclStoreRetireTest, ARefreshBurstWouldWaitOnceTheRetiredTreesAreFull) {
  for (size_t i = 0; i < RetiredTrees::kMaxRetired; ++i) {
    CYXProperty* acl = nullptr;
    ASSERT_TRUE(store_.FindNode(u"acl", &acl));
    EXPECT_EQ(store_.RetireRoomIn(), RetiredTrees::Clock::duration::zero());
    store_.SetXmlText(AclDocument(u"x").c_str());
    store_.Refresh();
  }
  CYXProperty* acl = nullptr;
  ASSERT_TRUE(store_.FindNode(u"acl", &acl));
  EXPECT_GT(store_.RetireRoomIn(), RetiredTrees::Clock::duration::zero());
  EXPECT_LE(store_.RetireRoomIn(), RetiredTrees::kGracePeriod);
}

}  // namespace
