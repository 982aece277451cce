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
#include "platform/fault_injection.h"
#include "unit/store/store_docs.h"

using yxprop::RetiredTrees;

namespace {

using storetest::AclDocument;

constexpr int64_t kDay = 86400;

using storetest::RetiredNow;
using storetest::retiredMs;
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

// A knowledge-base answer replaces the list a reader may hold ("addons/kbs", or "addons" above
// it): what that reader was handed reads as it did, whatever number of answers follows, and the
// places the old trees take stay within the bound.
TEST_F(AclStoreRetireTest, AHeldListKeepsItsEntriesWhateverAnswersFollow) {
  for (const char16_t* held : {u"addons/kbs", u"addons"}) {
    SCOPED_TRACE(storetest::Narrow(held));
    AfterTheGracePeriod();
    store_.ClearStore();
    store_.AddKnowledgeBase({{u"faq", u"f0"}, {u"news", u"n0"}});
    CYXProperty* node = nullptr;
    ASSERT_TRUE(store_.FindNode(held, &node));
    const std::u16string before = storetest::Dump(*node);
    for (int i = 1; i <= 12; ++i) {
      store_.AddKnowledgeBase({{u"faq", u"f" + storetest::Number(i)},
                               {u"k" + storetest::Number(i), u"v"}});
      EXPECT_EQ(storetest::Dump(*node), before) << "after answer " << i;
      EXPECT_LE(store_.RetiredCount(), RetiredTrees::kMaxRetired);
    }
  }
}

using ListResult = CYXAclStore::ListResult;

// An answer leaves the tree as it is only when "addons" or a node below it was handed out; a
// holder of "acl" or "corp" reads nothing an answer changes, so the list changes in place.
TEST_F(AclStoreRetireTest, OnlyAHeldAddOnNodeMakesAnAnswerGoIntoACopy) {
  const struct Case {
    const char* held;
    std::function<void(CYXAclStore&)> handOut;
    bool copies;
  } cases[] = {
      {"nothing", [](CYXAclStore&) {}, false},
      {"acl", [](CYXAclStore& s) { CYXProperty* n; s.FindNode(u"acl", &n); }, false},
      {"corp", [](CYXAclStore& s) { CYXProperty* n; s.FindNode(u"corp", &n); }, false},
      {"addons, asked whether it is there", [](CYXAclStore& s) { s.FindNode(u"addons", nullptr); },
       false},
      {"addons", [](CYXAclStore& s) { CYXProperty* n; s.FindNode(u"/addons/", &n); }, true},
      {"addons/kbs", [](CYXAclStore& s) { CYXProperty* n; s.FindNode(u"addons/kbs", &n); }, true},
      {"a node the document put below kbs",
       [](CYXAclStore& s) { CYXProperty* n; s.FindNode(u"addons/kbs/x", &n); }, true},
      {"addons through EnsureAddonsNode",
       [](CYXAclStore& s) { CYXProperty* n; s.EnsureAddonsNode(&n); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    CYXAclStore store{&RetiredNow};
    store.SetXmlText(u"<yx><acl><a>1</a></acl><corp><sn>1</sn></corp>"
                     u"<addons><kbs><x><y>1</y></x></kbs></addons></yx>");
    ASSERT_TRUE(store.Refresh());
    c.handOut(store);
    EXPECT_EQ(store.AddKnowledgeBase({{u"faq", u"f"}}), ListResult::kStored);
    EXPECT_EQ(store.RetiredCount(), c.copies ? 1u : 0u);
    EXPECT_EQ(storetest::KnowledgeBase(store), u"faq=f;");
    // The copy is nobody's: the next answer goes in place.
    EXPECT_EQ(store.AddKnowledgeBase({{u"faq", u"g"}}), ListResult::kStored);
    EXPECT_EQ(store.RetiredCount(), c.copies ? 1u : 0u);
  }
}

// With every place taken by a tree younger than the grace period, an answer is put off: the
// list stays as it is, only the newest put-off answer is kept, and it is stored once a place
// frees up; what was handed out reads as it did throughout.
TEST_F(AclStoreRetireTest, AnAnswerWithoutAPlaceIsPutOffAndTheNewestStoredOnceOneFrees) {
  for (int i = 0; i <= static_cast<int>(RetiredTrees::kMaxRetired); ++i) {
    CYXProperty* kbs = nullptr;
    store_.FindNode(u"addons/kbs", &kbs);
    ASSERT_EQ(store_.AddKnowledgeBase({{u"n", storetest::Number(i)}}), ListResult::kStored);
  }
  ASSERT_EQ(store_.RetiredCount(), RetiredTrees::kMaxRetired);
  CYXProperty* held = nullptr;
  ASSERT_TRUE(store_.FindNode(u"addons/kbs", &held));
  const std::u16string handed = storetest::Dump(*held);
  EXPECT_EQ(store_.AddKnowledgeBase({{u"n", u"late"}}), ListResult::kPutOff);
  EXPECT_EQ(store_.AddKnowledgeBase({{u"n", u"later"}}), ListResult::kPutOff);
  EXPECT_EQ(store_.ApplyPutOffKnowledgeBase(), ListResult::kPutOff);
  EXPECT_EQ(storetest::KnowledgeBase(store_), u"n=4;");
  EXPECT_EQ(storetest::Dump(*held), handed);
  EXPECT_GT(store_.PauseForAPlace(), RetiredTrees::Clock::duration::zero());
  EXPECT_LE(store_.PauseForAPlace(), RetiredTrees::kGracePeriod);

  retiredMs += RetiredTrees::kGracePeriod.count() / 2;  // not yet
  EXPECT_EQ(store_.ApplyPutOffKnowledgeBase(), ListResult::kPutOff);
  AfterTheGracePeriod();
  EXPECT_EQ(store_.ApplyPutOffKnowledgeBase(), ListResult::kStored);
  EXPECT_EQ(storetest::KnowledgeBase(store_), u"n=later;");
  EXPECT_EQ(storetest::Dump(*held), handed);
  EXPECT_EQ(store_.ApplyPutOffKnowledgeBase(), ListResult::kNothingPutOff);
  EXPECT_LE(store_.RetiredCount(), RetiredTrees::kMaxRetired);
}

// Memory running out at any allocation of an answer that goes into a copy ends it there: the
// answer is stored whole or not at all, and either way it is done with (kStored); none is put
// off for later, and the node handed out reads as it did.
TEST_F(AclStoreRetireTest, AnAnswerCutShortByMemoryAtAnyPointIsDoneWithAndNeverPutOff) {
  if (!yxplatform::AllocationFailuresReachHere()) {
    GTEST_SKIP() << "this build's operator new is not the counting one";
  }
  bool struckEverywhere = true;
  int failing = 0;
  for (uint64_t nth = 1; struckEverywhere; ++nth) {
    SCOPED_TRACE(nth);
    CYXAclStore store{&RetiredNow};
    ASSERT_EQ(store.SetXmlText(AclDocument(u"1", std::nullopt, u"old").c_str()), 1);
    ASSERT_TRUE(store.Refresh());
    ASSERT_EQ(store.AddKnowledgeBase({{u"faq", u"f0"}}), ListResult::kStored);
    CYXProperty* held = nullptr;
    ASSERT_TRUE(store.FindNode(u"addons/kbs", &held));
    const std::u16string handed = storetest::Dump(*held);
    const CYXAclStore::Entries entries = {{u"faq", u"f1"}, {u"news", u"n1"}};
    const uint64_t struck = yxplatform::FaultsSoFar().allocations;
    ListResult result = ListResult::kNothingPutOff;
    {
      yxplatform::CountedAllocations counted;
      yxplatform::FailAllocation(nth, 0, /*callerOnly=*/true);
      result = store.AddKnowledgeBase(entries);
      yxplatform::FailAllocation(0);
    }
    struckEverywhere = yxplatform::FaultsSoFar().allocations == struck + 1;
    if (struckEverywhere) ++failing;
    EXPECT_EQ(result, ListResult::kStored);
    const std::u16string list = storetest::KnowledgeBase(store);
    if (struckEverywhere) {
      EXPECT_EQ(list, u"faq=f0;");
    } else {
      EXPECT_EQ(list, u"faq=f1;news=n1;");
    }
    EXPECT_EQ(store.ApplyPutOffKnowledgeBase(), ListResult::kNothingPutOff);
    EXPECT_EQ(storetest::Dump(*held), handed);
  }
  // The answer's list and the copy of the tree were both cut short somewhere.
  EXPECT_GT(failing, 3);
}

// What becomes of a put-off answer: a newer answer stored at once supersedes it; ClearStore
// drops it with the rest of the store, a newer document (whose refresh empties the list) and the
// host's refresh (which comes after it) drop it too; the refresh of the document it came after
// replaces the tree with one nobody holds, so it then goes in without a place.
TEST_F(AclStoreRetireTest, APutOffAnswerGivesWayToWhatComesAfterItAndNeedsNoPlaceLater) {
  const struct Case {
    const char* what;
    std::function<void(CYXAclStore&)> meanwhile;
    ListResult applied;
    const char16_t* list;
  } cases[] = {
      {"a newer answer once a place is free",
       [](CYXAclStore& s) {
         AfterTheGracePeriod();
         EXPECT_EQ(s.AddKnowledgeBase({{u"n", u"newer"}}), ListResult::kStored);
       },
       ListResult::kNothingPutOff, u"n=newer;"},
      {"ClearStore", [](CYXAclStore& s) { s.ClearStore(); }, ListResult::kNothingPutOff,
       u"<none>"},
      {"a newer document",
       [](CYXAclStore& s) { s.SetXmlText(AclDocument(u"2").c_str()); },
       ListResult::kNothingPutOff, u"n=early;"},
      {"the host's refresh", [](CYXAclStore& s) { s.Refresh(); }, ListResult::kNothingPutOff,
       u"<none>"},
      {"the refresh of the document it came after",
       [](CYXAclStore& s) { s.Refresh(s.ClaimRetirePlace()); }, ListResult::kStored,
       u"n=late;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AfterTheGracePeriod();
    for (size_t i = 0; i <= RetiredTrees::kMaxRetired; ++i) {
      CYXProperty* kbs = nullptr;
      store_.FindNode(u"addons/kbs", &kbs);
      store_.AddKnowledgeBase({{u"n", u"early"}});
    }
    CYXProperty* kbs = nullptr;
    store_.FindNode(u"addons/kbs", &kbs);
    ASSERT_EQ(store_.AddKnowledgeBase({{u"n", u"late"}}), ListResult::kPutOff);
    c.meanwhile(store_);
    EXPECT_EQ(store_.ApplyPutOffKnowledgeBase(), c.applied);
    EXPECT_EQ(storetest::KnowledgeBase(store_), c.list);
    EXPECT_EQ(store_.ApplyPutOffKnowledgeBase(), ListResult::kNothingPutOff);
  }
}

// With "interval_time" 0 and "acl" held, every "acl" query reloads on a copy of the tree, which
// would take the place a put-off answer waits for each time one frees up, for as long as the
// queries go on while another reader takes the list again from each new tree. A reload yields
// instead (the tree answers as it is: the same document), and the answer is stored at the
// first place that frees.
TEST_F(AclStoreRetireTest, ExpiryReloadsLeaveAFreedPlaceToAPutOffAnswer) {
  store_.SetXmlText(AclDocument(u"1", u"0", u"held").c_str());
  ASSERT_TRUE(store_.Refresh());
  AfterTheGracePeriod();
  const int64_t start = retiredMs.load();
  store_.AddKnowledgeBase({{u"n", u"0"}});
  for (int i = 0; i < static_cast<int>(RetiredTrees::kMaxRetired); ++i) {
    retiredMs = start + 1000 * i;  // the places fill a second apart
    CYXProperty* kbs = nullptr;
    ASSERT_TRUE(store_.FindNode(u"addons/kbs", &kbs));
    ASSERT_EQ(store_.AddKnowledgeBase({{u"n", storetest::Number(i + 1)}}), ListResult::kStored);
  }
  CYXProperty* acl = nullptr;
  ASSERT_TRUE(store_.FindNode(u"acl", &acl));
  CYXProperty* kbs = nullptr;
  ASSERT_TRUE(store_.FindNode(u"addons/kbs", &kbs));
  ASSERT_EQ(store_.AddKnowledgeBase({{u"n", u"late"}}), ListResult::kPutOff);
  retiredMs = start + RetiredTrees::kGracePeriod.count();  // the first place alone is free
  std::u16string value;
  for (int query = 0; query < 3; ++query) {
    ASSERT_TRUE(store_.QueryAclValue(u"a", value));
    EXPECT_EQ(value, u"held");
    ASSERT_TRUE(store_.FindNode(u"addons/kbs", &kbs));
  }
  EXPECT_EQ(store_.ApplyPutOffKnowledgeBase(), ListResult::kStored);
  EXPECT_EQ(storetest::KnowledgeBase(store_), u"n=late;");
  EXPECT_EQ(ValueOf(*acl, u"a"), u"held");
}

// A refresh for a document stands for the document's arrival, however late it runs: a list
// stored after the document was saved outlives it, one stored before goes with it. The host's
// refresh empties the list whatever came before it. D: a document saved; A: an answer; h: the
// list handed out (the next answer goes into a copy of the tree); R: the refresh for the saved
// document; H: the host's refresh.
TEST_F(AclStoreRetireTest, AListOutlivesTheRefreshOfADocumentThatCameBeforeIt) {
  const struct Case {
    const char* steps;
    const char16_t* list;
  } cases[] = {
      {"DAR", u"v=A;"},  {"ADR", u"<none>"}, {"DARR", u"v=A;"}, {"DDAR", u"v=A;"},
      {"DADR", u"<none>"}, {"DAH", u"<none>"}, {"DAHR", u"<none>"}, {"DRAR", u"v=A;"},
      {"DAhDAR", u"v=A;"}, {"DAhADR", u"<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    CYXAclStore store{&RetiredNow};
    for (const char* step = c.steps; *step != '\0'; ++step) {
      switch (*step) {
        case 'D': store.SetXmlText(AclDocument(u"1").c_str()); break;
        case 'A': store.AddKnowledgeBase({{u"v", u"A"}}); break;
        case 'h': {
          CYXProperty* kbs = nullptr;
          ASSERT_TRUE(store.FindNode(u"addons/kbs", &kbs));
          break;
        }
        case 'R': store.Refresh(store.ClaimRetirePlace()); break;
        case 'H': store.Refresh(); break;
      }
    }
    EXPECT_EQ(storetest::KnowledgeBase(store), c.list);
    std::u16string serial;
    EXPECT_TRUE(store.QueryCorpValue(u"sn", serial));
    EXPECT_EQ(serial, u"1");
  }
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
