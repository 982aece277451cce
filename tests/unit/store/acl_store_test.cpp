// The property store on one thread: loading and reloading the saved document, the refresh that
// builds outside the lock, emptying, the "acl" lifetime with its 32-bit arithmetic, paths, and
// the nodes that queries leave behind.
#include "store/acl_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/markup.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "unit/store/store_docs.h"

namespace {

using storetest::Acl;
using storetest::AclDocument;
using storetest::Corp;
using storetest::DumpStore;
using storetest::Narrow;

constexpr int64_t kDay = 86400;
constexpr int64_t kTwoTo32 = int64_t{1} << 32;

class AclStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { yxplatform::ResetSecondsClock(); }
  void TearDown() override { yxplatform::ResetSecondsClock(); }

  void Load(const std::u16string& doc) {
    ASSERT_EQ(store_.SetXmlText(doc.c_str()), 1);
    ASSERT_TRUE(store_.Refresh());
  }
  bool ReloadUnderLock() {
    yxplatform::RecursiveLockGuard guard(AclStoreTestAccess::Lock(store_));
    return store_.Reload();
  }
  // Adds kbs entry `name` under "addons", as the dispatcher does for an answer.
  void AddKnowledgeBase(const char16_t* name) {
    store_.AddKnowledgeBase({{name, u"entry"}});
    ASSERT_NE(KnowledgeBase().find(std::u16string(name) + u"=entry;"), std::u16string::npos);
  }
  std::u16string KnowledgeBase() { return storetest::KnowledgeBase(store_); }
  // Marks the loaded "acl" node, so that a query shows whether it reloaded first.
  void MarkAcl() {
    yxplatform::RecursiveLockGuard guard(AclStoreTestAccess::Lock(store_));
    CYXProperty* acl = nullptr;
    ASSERT_TRUE(store_.FindNode(u"acl", &acl));
    ASSERT_NE(acl->AddSubStrProperty(u"marker", u"set", 1), 0);
  }
  bool HasNode(const char16_t* path) { return store_.FindNode(path, nullptr); }

  CYXAclStore store_{&storetest::GracePeriodPerLook};
};

TEST_F(AclStoreTest, NewStoreHoldsTheRootAloneAndRefreshLoadsNothing) {
  EXPECT_EQ(store_.LoadTime(), 0);
  EXPECT_EQ(store_.XmlText(), u"");
  EXPECT_EQ(DumpStore(store_), u"yx:acl{}");
  EXPECT_FALSE(store_.Refresh());
  EXPECT_FALSE(ReloadUnderLock());
  EXPECT_EQ(DumpStore(store_), u"yx:acl{}");
  EXPECT_EQ(store_.LoadTime(), 0);
}

TEST_F(AclStoreTest, RefreshBuildsTheTreeAndStampsTheLoadTime) {
  store_.SetXmlText(AclDocument(u"S1", u"600").c_str());
  const int64_t before = yxplatform::Time64();
  ASSERT_TRUE(store_.Refresh());
  const int64_t after = yxplatform::Time64();
  EXPECT_GE(store_.LoadTime(), before);
  EXPECT_LE(store_.LoadTime(), after);
  EXPECT_EQ(DumpStore(store_),
            u"yx:acl{acl{interval_time=600;a=on;b=2;}corp{sn=S1;name=Example Org;}}");
  EXPECT_EQ(Acl(store_, u"a"), u"on");
  EXPECT_EQ(Corp(store_, u"sn"), u"S1");
  EXPECT_EQ(Corp(store_, u"missing"), std::nullopt);
}

// Whatever a reload leaves, the refresh that parses outside the lock must leave the same: tree,
// result and load time, starting from a tree that holds an earlier document and an add-on list.
TEST_F(AclStoreTest, RefreshLeavesWhatReloadUnderTheLockLeaves) {
  struct Case {
    const char* what;
    std::u16string saved;
    bool loads;
    std::u16string tree;
  };
  const std::vector<Case> cases = {
      {"no saved text", u"", false, u"yx:acl{}"},
      {"not XML", u"<yx><acl>", false, u"yx:acl{}"},
      {"a top-level element alone", u"<yx/>", true, u"yx:acl{}"},
      {"values on the root", u"<yx><x>1</x><corp><sn>9</sn></corp></yx>", true,
       u"yx:acl{x=1;corp{sn=9;}}"},
      {"another first element", u"<other><corp><sn>7</sn></corp></other>", true,
       u"yx:acl{corp{sn=7;}}"},
      {"declaration and comment first",
       u"<?xml version=\"1.0\"?><!-- c --><yx><acl><a>1</a></acl></yx>", true,
       u"yx:acl{acl{a=1;}}"},
  };
  const auto saveText = [this](const std::u16string& text) { store_.SetXmlText(text.c_str()); };
  // As a document arrives: saved with the markup that checked it, standing on its first element.
  const auto saveParsed = [this](const std::u16string& text) {
    auto markup = std::make_unique<CMarkup>();
    if (!markup->SetDoc(text.c_str())) return store_.SetXmlText(text.c_str());
    markup->FindElem();
    return store_.SetXmlText(std::u16string(text), std::move(markup));
  };
  struct Way {
    const char* what;
    std::function<void(const std::u16string&)> save;
    std::function<bool()> reload;
  };
  const std::vector<Way> ways = {
      {"Refresh", saveText, [this] { return store_.Refresh(); }},
      {"Reload", saveText, [this] { return ReloadUnderLock(); }},
      {"Refresh from the saved markup", saveParsed, [this] { return store_.Refresh(); }},
  };
  for (const auto& [way, save, reload] : ways) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way) + ": " + c.what);
      yxplatform::ResetSecondsClock();
      Load(AclDocument(u"old"));
      AddKnowledgeBase(u"kb1");
      const int64_t stamped = store_.LoadTime();
      yxplatform::MoveSecondsClock(1000);
      save(c.saved);
      EXPECT_EQ(reload(), c.loads);
      EXPECT_EQ(Narrow(DumpStore(store_)), Narrow(c.tree));
      if (c.loads) {
        EXPECT_GE(store_.LoadTime(), stamped + 1000);
      } else {
        EXPECT_EQ(store_.LoadTime(), stamped);
      }
    }
  }
}

TEST_F(AclStoreTest, LoadFromXmlReadsOverTheTreeAndStampsEvenWithoutElements) {
  Load(AclDocument(u"S1"));
  AddKnowledgeBase(u"kb1");
  yxplatform::MoveSecondsClock(500);
  CMarkup markup;
  ASSERT_TRUE(markup.SetDoc(u"<yx><corp><sn>S2</sn></corp></yx>"));
  const int64_t before = yxplatform::Time64();
  EXPECT_EQ(store_.LoadFromXml(markup), 1);
  EXPECT_GE(store_.LoadTime(), before);
  EXPECT_EQ(Corp(store_, u"sn"), u"S2");
  EXPECT_TRUE(HasNode(u"addons/kbs"));  // not emptied: only Reload empties first

  yxplatform::MoveSecondsClock(500);
  CMarkup empty;
  ASSERT_TRUE(empty.SetDoc(u"<yx/>"));
  const int64_t beforeEmpty = yxplatform::Time64();
  EXPECT_EQ(store_.LoadFromXml(empty), 1);
  EXPECT_GE(store_.LoadTime(), beforeEmpty);
}

TEST_F(AclStoreTest, ClearStoreEmptiesTreeAndTextButKeepsTheLoadTime) {
  Load(AclDocument(u"S1"));
  AddKnowledgeBase(u"kb1");
  const int64_t stamped = store_.LoadTime();
  store_.ClearStore();
  EXPECT_EQ(DumpStore(store_), u"yx:acl{}");
  EXPECT_EQ(store_.XmlText(), u"");
  EXPECT_EQ(store_.LoadTime(), stamped);
  // Nothing is left to load until the next document is saved.
  EXPECT_FALSE(store_.Refresh());
  EXPECT_EQ(DumpStore(store_), u"yx:acl{}");
  EXPECT_EQ(store_.LoadTime(), stamped);
}

TEST_F(AclStoreTest, SetXmlTextReplacesTheSavedTextAndLeavesTheTree) {
  Load(AclDocument(u"S1"));
  const std::u16string tree = DumpStore(store_);
  EXPECT_EQ(store_.SetXmlText(u"<yx><corp><sn>S2</sn></corp></yx>"), 1);
  EXPECT_EQ(store_.XmlText(), u"<yx><corp><sn>S2</sn></corp></yx>");
  EXPECT_EQ(DumpStore(store_), tree);
  EXPECT_EQ(store_.SetXmlText(static_cast<const char16_t*>(nullptr)), 1);
  EXPECT_EQ(store_.XmlText(), u"");
  EXPECT_EQ(store_.SetXmlText(std::u16string(u"<yx/>")), 1);
  EXPECT_EQ(store_.XmlText(), u"<yx/>");
}

TEST_F(AclStoreTest, RefreshEmptiesTheAddOnListLikeEveryOtherNode) {
  Load(AclDocument(u"S1"));
  AddKnowledgeBase(u"kb1");
  ASSERT_TRUE(HasNode(u"addons/kbs"));
  ASSERT_TRUE(store_.Refresh());
  EXPECT_FALSE(HasNode(u"addons"));
  EXPECT_EQ(Corp(store_, u"sn"), u"S1");
}

TEST_F(AclStoreTest, QueriesLeaveEmptyNodesBehind) {
  EXPECT_EQ(Corp(store_, u"sn"), std::nullopt);
  EXPECT_EQ(DumpStore(store_), u"yx:acl{corp{}}");
  // Before any load the load time is 0, so the data counts as expired; nothing is saved.
  EXPECT_EQ(Acl(store_, u"a"), std::nullopt);
  EXPECT_EQ(DumpStore(store_), u"yx:acl{corp{}acl{}}");
  EXPECT_EQ(store_.LoadTime(), 0);
}

TEST_F(AclStoreTest, NullKeysFindNothingAndMakeNothing) {
  std::u16string value = u"kept";
  EXPECT_FALSE(store_.QueryCorpValue(nullptr, value));
  EXPECT_FALSE(store_.QueryAclValue(nullptr, value));
  EXPECT_FALSE(store_.FindNode(nullptr, nullptr));
  EXPECT_EQ(value, u"kept");
  EXPECT_EQ(DumpStore(store_), u"yx:acl{}");
}

// A value whose copy runs out of memory is not found: the query neither reports it found with
// what the store held before (the value of the last query, of another key) nor changes the
// caller's text; the next query finds it.
TEST_F(AclStoreTest, AValueCutShortByMemoryIsNotFoundAndNoOtherValueIsGiven) {
  if (!yxplatform::AllocationFailuresReachHere()) {
    GTEST_SKIP() << "this build's operator new is not the counting one";
  }
  const std::u16string longAcl(200, u'a');
  const std::u16string longSerial(300, u's');
  const struct Case {
    const char* name;
    const char16_t* key;
    const std::u16string& value;
    bool (CYXAclStore::*query)(const char16_t*, std::u16string&);
  } cases[] = {
      {"acl", u"a", longAcl, &CYXAclStore::QueryAclValue},
      {"corp", u"sn", longSerial, &CYXAclStore::QueryCorpValue},
  };
  for (const Case& c : cases) {
    bool struckEverywhere = true;
    int failing = 0;
    for (uint64_t nth = 1; struckEverywhere; ++nth) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(nth));
      CYXAclStore store{&storetest::GracePeriodPerLook};
      ASSERT_EQ(store.SetXmlText(AclDocument(longSerial, std::nullopt, longAcl).c_str()), 1);
      ASSERT_TRUE(store.Refresh());
      std::u16string value;
      ASSERT_TRUE(store.QueryAclValue(u"b", value));  // the store now holds "2"
      value = u"untouched";
      const uint64_t struck = yxplatform::FaultsSoFar().allocations;
      bool found = false;
      {
        yxplatform::CountedAllocations counted;
        yxplatform::FailAllocation(nth, 0, /*callerOnly=*/true);
        found = (store.*c.query)(c.key, value);
        yxplatform::FailAllocation(0);
      }
      struckEverywhere = yxplatform::FaultsSoFar().allocations == struck + 1;
      if (struckEverywhere) {
        ++failing;
        EXPECT_FALSE(found);
        EXPECT_EQ(value, u"untouched");
      } else {
        EXPECT_TRUE(found);
        EXPECT_EQ(value, c.value);
      }
      value.clear();
      EXPECT_TRUE((store.*c.query)(c.key, value));
      EXPECT_EQ(value, c.value);
    }
    // The caller's copy at least was cut short; the store's own copy is made by the host
    // library, whose operator new on Windows is the library's own and does not count.
    EXPECT_GE(failing, 1) << c.name;
  }
}

TEST_F(AclStoreTest, FindNodeWalksPathsBelowTheRoot) {
  Load(AclDocument(u"S1"));
  AddKnowledgeBase(u"kb1");
  struct Case {
    const char16_t* path;
    const char16_t* found;  // name of the node found; null: not found
  };
  const std::vector<Case> cases = {
      {u"", nullptr},
      {u"/", nullptr},
      {u"//", nullptr},
      {u"yx:acl", nullptr},  // the root's own name is not part of a path
      {u"acl", u"acl"},
      {u"corp", u"corp"},
      {u"addons", u"addons"},
      {u"addons/kbs", u"kbs"},
      {u"/addons//kbs/", u"kbs"},
      {u"addons/kbs/kb1", nullptr},  // a value, not a node
      {u"acl/a", nullptr},
      {u"kbs", nullptr},
      {u"Acl", nullptr},
      {u"addons/missing", nullptr},
  };
  CYXProperty sentinel(ePropertyNode, u"sentinel");
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    CYXProperty* node = &sentinel;
    const bool found = store_.FindNode(c.path, &node);
    EXPECT_EQ(found, c.found != nullptr);
    if (c.found) {
      EXPECT_EQ(node->GetName(), c.found);
      EXPECT_TRUE(store_.FindNode(c.path, nullptr));  // a null receiver only tests
    } else {
      EXPECT_EQ(node, &sentinel);
    }
  }
}

TEST_F(AclStoreTest, EnsureAddonsNodeMakesItOnceAndNeedsAReceiver) {
  EXPECT_FALSE(store_.EnsureAddonsNode(nullptr));
  EXPECT_TRUE(HasNode(u"addons"));  // made all the same
  CYXProperty* first = nullptr;
  ASSERT_TRUE(store_.EnsureAddonsNode(&first));
  CYXProperty* second = nullptr;
  ASSERT_TRUE(store_.EnsureAddonsNode(&second));
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->GetName(), u"addons");
  CYXProperty* found = nullptr;
  ASSERT_TRUE(store_.FindNode(u"addons", &found));
  EXPECT_EQ(found, first);
}

// Each answer's entries are the list, in their order (a name given twice keeps its first place
// and takes its last value); the nodes are made the first time, whether "addons" is missing or
// there without "kbs".
TEST_F(AclStoreTest, KnowledgeBaseEntriesOfAnAnswerReplaceTheEarlierList) {
  EXPECT_EQ(KnowledgeBase(), u"<none>");
  store_.AddKnowledgeBase({});
  EXPECT_EQ(KnowledgeBase(), u"");  // both nodes made, no entry
  EXPECT_FALSE(ReloadUnderLock());    // no saved text: the root alone again
  store_.EnsureAddonsNode(nullptr);   // "addons" without "kbs"
  EXPECT_EQ(KnowledgeBase(), u"<none>");
  store_.AddKnowledgeBase({{u"b", u"2"}, {u"a", u""}, {u"b", u"4"}});
  EXPECT_EQ(KnowledgeBase(), u"b=4;a=;");
  store_.AddKnowledgeBase({{u"c", u"3"}});
  EXPECT_EQ(KnowledgeBase(), u"c=3;");
}

// The lifetime of the "acl" data: "interval_time" seconds, compared in the host's 32-bit
// arithmetic. A reload shows as the marker gone and the load time stamped anew.
TEST_F(AclStoreTest, AclQueryReloadsWhenOlderThanTheInterval) {
  struct Case {
    const char* what;
    std::optional<std::u16string> interval;
    int64_t move;
    bool reloads;
  };
  const std::vector<Case> cases = {
      {"missing: one day, younger", std::nullopt, kDay - 100, false},
      {"missing: one day, older", std::nullopt, kDay + 100, true},
      {"missing: one day less a second", std::nullopt, kDay - 1, false},
      {"missing: exactly one day", std::nullopt, kDay, true},
      {"empty: one day, younger", u"", kDay - 100, false},
      {"empty: one day, older", u"", kDay + 100, true},
      {"1000, younger", u"1000", 900, false},
      {"1000, older", u"1000", 1100, true},
      {"1000, exactly", u"1000", 1000, true},
      {"1000, a second less", u"1000", 999, false},
      {"1000, clock went back further", u"1000", -1100, true},
      {"1000, clock went back a little", u"1000", -900, false},
      {"leading blanks and sign", u"  +1000", 900, false},
      {"digits then letters", u"1000s", 1100, true},
      {"0: always", u"0", 0, true},
      {"letters read as 0", u"abc", 0, true},
      {"negative: never, ten years on", u"-1", 10 * 365 * kDay, false},
      {"negative: never, ten years back", u"-5", -10 * 365 * kDay, false},
      {"low 32 bits only: 2^32 on is no time", u"1000", kTwoTo32, false},
      {"low 32 bits only: 2^32 - 500 on is 500 back", u"1000", kTwoTo32 - 500, false},
      {"low 32 bits only: 2^32 - 1500 on is 1500 back", u"1000", kTwoTo32 - 1500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    yxplatform::ResetSecondsClock();
    Load(AclDocument(u"S1", c.interval));
    MarkAcl();
    yxplatform::MoveSecondsClock(c.move);
    const int64_t before = yxplatform::Time64();
    EXPECT_EQ(Acl(store_, u"a"), u"on");
    EXPECT_EQ(Acl(store_, u"marker").has_value(), !c.reloads);
    if (c.reloads) {
      EXPECT_GE(store_.LoadTime(), before);
    }
  }
}

// Nobody was handed the "acl" node: the expiry reload empties it and reads the saved document
// into it again. What the old document held and the new one does not is gone, and the lifetime
// is the new document's.
TEST_F(AclStoreTest, ExpiryReloadInPlaceReplacesTheValuesAndTheirLifetime) {
  Load(u"<yx><acl><interval_time>1000</interval_time><a>old</a><gone>x</gone></acl></yx>");
  EXPECT_EQ(Acl(store_, u"gone"), u"x");
  // Saved without a refresh: the next expired query reads it.
  ASSERT_EQ(store_.SetXmlText(u"<yx><acl><interval_time>5000</interval_time><a>new</a></acl></yx>"),
            1);
  yxplatform::MoveSecondsClock(1100);
  EXPECT_EQ(Acl(store_, u"a"), u"new");
  EXPECT_EQ(Acl(store_, u"gone"), std::nullopt);
  // 2000 s on the data is fresh by its new lifetime (stale by the old one).
  ASSERT_EQ(store_.SetXmlText(u"<yx><acl><a>third</a></acl></yx>"), 1);
  yxplatform::MoveSecondsClock(2000);
  EXPECT_EQ(Acl(store_, u"a"), u"new");
  yxplatform::MoveSecondsClock(3100);
  EXPECT_EQ(Acl(store_, u"a"), u"third");
}

TEST_F(AclStoreTest, ExpiryReloadEmptiesOnlyTheAclNode) {
  Load(AclDocument(u"S1", u"0"));
  AddKnowledgeBase(u"kb1");
  MarkAcl();
  EXPECT_EQ(Acl(store_, u"a"), u"on");
  EXPECT_EQ(Acl(store_, u"marker"), std::nullopt);
  EXPECT_TRUE(HasNode(u"addons/kbs"));
  EXPECT_EQ(Corp(store_, u"sn"), u"S1");
}

TEST_F(AclStoreTest, ExpiryReloadReadsTheCurrentSavedText) {
  Load(AclDocument(u"S1", u"0", u"first"));
  store_.SetXmlText(AclDocument(u"S2", u"0", u"second").c_str());
  EXPECT_EQ(Acl(store_, u"a"), u"second");
  EXPECT_EQ(Corp(store_, u"sn"), u"S2");
}

// The data expired but the saved text cannot be loaded: "acl" stays empty, the load time 0, the
// rest of the tree as it was.
TEST_F(AclStoreTest, ExpiryWithoutALoadableTextLeavesAclEmpty) {
  for (const char16_t* saved : {u"", u"<yx><acl>"}) {
    SCOPED_TRACE(Narrow(saved));
    Load(AclDocument(u"S1", u"0"));
    AddKnowledgeBase(u"kb1");
    store_.SetXmlText(saved);
    EXPECT_EQ(Acl(store_, u"a"), std::nullopt);
    EXPECT_EQ(store_.LoadTime(), 0);
    EXPECT_TRUE(HasNode(u"acl"));
    EXPECT_EQ(Corp(store_, u"sn"), u"S1");
    EXPECT_TRUE(HasNode(u"addons/kbs"));
  }
}

// Queries after an earlier query found the nodes and read the lifetime: whatever replaced or
// changed the tree since, the next query reads the tree as it is now. An expiry reload shows as
// the load time stamped at the query.
TEST_F(AclStoreTest, QueriesFollowEveryChangeSinceAnEarlierQuery) {
  struct Case {
    const char* what;
    std::function<void(CYXAclStore&)> change;
    bool reloads;
    std::u16string serial;
  };
  const auto saveAndRefresh = [](CYXAclStore& store) {
    store.SetXmlText(AclDocument(u"S2", u"0").c_str());
    store.Refresh();
  };
  // A caller handed the node at `path` sets "interval_time" 0 in it.
  const auto zeroLifetimeAt = [](const char16_t* path) {
    return [path](CYXAclStore& store) {
      CYXProperty* node = nullptr;
      ASSERT_TRUE(store.FindNode(path, &node));
      ASSERT_NE(node->AddSubStrProperty(u"interval_time", u"0", 1), 0);
    };
  };
  const std::vector<Case> cases = {
      {"a refresh with a shorter lifetime", saveAndRefresh, true, u"S2"},
      {"a reload under the lock",
       [](CYXAclStore& store) {
         store.SetXmlText(AclDocument(u"S2", u"0").c_str());
         yxplatform::RecursiveLockGuard guard(AclStoreTestAccess::Lock(store));
         store.Reload();
       },
       true, u"S2"},
      {"a load over the tree",
       [](CYXAclStore& store) {
         CMarkup markup;
         ASSERT_TRUE(markup.SetDoc(AclDocument(u"S2", u"0").c_str()));
         store.LoadFromXml(markup);
       },
       // the expiry reload reads the saved document, "corp" included, over the loaded one
       true, u"S1"},
      {"emptied, then a refresh",
       [&](CYXAclStore& store) {
         store.ClearStore();
         saveAndRefresh(store);
       },
       true, u"S2"},
      {"a caller's change through the handed-out \"acl\" node", zeroLifetimeAt(u"/acl/"), true,
       u"S1"},
      {"a caller's change below \"corp\"", zeroLifetimeAt(u"corp"), false, u"S1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CYXAclStore store;
    yxplatform::ResetSecondsClock();
    ASSERT_EQ(store.SetXmlText(AclDocument(u"S1", u"1000").c_str()), 1);
    ASSERT_TRUE(store.Refresh());
    ASSERT_EQ(Acl(store, u"a"), u"on");
    ASSERT_EQ(Corp(store, u"sn"), u"S1");
    c.change(store);
    yxplatform::MoveSecondsClock(10);
    const int64_t queriedAt = yxplatform::Time64();
    EXPECT_EQ(Acl(store, u"a"), u"on");
    EXPECT_EQ(store.LoadTime() >= queriedAt, c.reloads);
    EXPECT_EQ(Corp(store, u"sn"), c.serial);
  }
}

// A document without an "acl" element: every query finds the "acl" node it made itself, with the
// default lifetime, fresh after the load.
TEST_F(AclStoreTest, DocumentWithoutAclGivesAnEmptyFreshAclNode) {
  Load(u"<yx><corp><sn>S1</sn></corp></yx>");
  const int64_t stamped = store_.LoadTime();
  EXPECT_EQ(Acl(store_, u"a"), std::nullopt);
  EXPECT_TRUE(HasNode(u"acl"));
  EXPECT_EQ(store_.LoadTime(), stamped);
}

}  // namespace
