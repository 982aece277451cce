// One contact's record: how names are added, classified, copied and picked, and how lookups
// join and leave its wait.
#include "requests/contact_resources.h"

#include <gtest/gtest.h>

#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

using yxprop::ContactResources;

namespace {

using Names = std::vector<std::u16string>;

// The lock of the map a record belongs to; these records are never waited on.
yxplatform::Mutex mapLock;

// Names go in through AddResource in the order given, so a leading slash is already gone when a
// test reads them back. The record is handed the address of mapLock, which has static storage and
// so outlives it.
std::unique_ptr<ContactResources> RecordWith(const Names& names) {
  auto record = std::make_unique<ContactResources>(u"alice@example.com", &mapLock);
  for (const std::u16string& name : names) record->AddResource(name);
  return record;
}

// Copies the list into a vector in the same order, so that it can be compared with an expected
// Names value.
Names ListOf(const std::list<std::u16string>& names) { return Names(names.begin(), names.end()); }

TEST(ContactResourcesTest, AddResourceDropsOneLeadingSlashAndCounts) {
  struct Case {
    std::u16string name;
    std::u16string stored;
  };
  // Only the first slash goes: "//pc" keeps one, and a slash inside or at the end stays. Both "/"
  // and "" are stored as an empty name and still count.
  const Case cases[] = {
      {u"pc", u"pc"}, {u"/pc", u"pc"},  {u"//pc", u"/pc"}, {u"/", u""},
      {u"", u""},     {u"p/c", u"p/c"}, {u"pc/", u"pc/"},
  };
  ContactResources record(u"alice@example.com", &mapLock);
  // One record takes all seven names, so the returned count runs from 1 to 7.
  int32_t expectedCount = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(record.AddResource(c.name), ++expectedCount);
    EXPECT_EQ(record.Resources().back(), c.stored);
  }
}

TEST(ContactResourcesTest, WebNamesAreThoseBeginningWithTheExactPrefix) {
  struct Case {
    Names names;
    bool allWeb;
  };
  // A record without names is not all web, and a single ordinary name is enough to make the answer
  // false, wherever it stands.
  const Case cases[] = {
      {{}, false},
      {{u"yxweb"}, true},
      {{u"yxweb1", u"yxweb_2"}, true},
      {{u"yxweb1", u"pc"}, false},
      {{u"pc", u"yxweb1"}, false},
      {{u"YXweb1"}, false},
      {{u"yxWeb1"}, false},
      {{u"yxwe"}, false},
      {{u""}, false},
      {{u"xyxweb"}, false},
      {{u"/yxweb1"}, true},  // the slash is dropped when the name is added
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(RecordWith(cases[i].names)->AllWebResources(), cases[i].allWeb) << "case " << i;
  }
}

TEST(ContactResourcesTest, CopyResourcesAppendsInOrderAndCountsTheTarget) {
  const auto record = RecordWith({u"yxweb1", u"pc", u"YXweb", u"yxweb2", u"phone"});
  struct Case {
    bool skipWeb;
    Names expected;
  };
  // With skipWeb set, "yxweb1" and "yxweb2" are left out while "YXweb" stays, because the prefix
  // match is exact about case.
  const Case cases[] = {
      {false, {u"before", u"yxweb1", u"pc", u"YXweb", u"yxweb2", u"phone"}},
      {true, {u"before", u"pc", u"YXweb", u"phone"}},
  };
  for (const Case& c : cases) {
    // The target starts with one entry, so the returned totals, 6 and 4, include it and are not
    // the number of names copied.
    std::list<std::u16string> target = {u"before"};
    EXPECT_EQ(record->CopyResources(target, c.skipWeb), static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(ListOf(target), c.expected);
  }
}

TEST(ContactResourcesTest, PickPrefersTheFirstUsableOrdinaryName) {
  struct Case {
    Names names;
    int32_t result;
    std::u16string picked;
  };
  // The result is 0 for an ordinary name, -10 when only web names are usable, and -1 when there is
  // nothing to hand out, which leaves the output string alone.
  const Case cases[] = {
      {{u"pc"}, 0, u"pc"},
      {{u"yxweb1", u"pc"}, 0, u"pc"},
      {{u"pc", u"phone"}, 0, u"pc"},
      {{u"yxweb1", u"yxweb2"}, -10, u"yxweb1"},
      {{u"YXweb1", u"yxweb2"}, 0, u"YXweb1"},
      {{}, -1, u"untouched"},
      // An empty name (an item JID ending in "/") is never handed out.
      {{u""}, -1, u"untouched"},
      {{u"", u"phone"}, 0, u"phone"},
      {{u"/", u"yxweb1"}, -10, u"yxweb1"},
  };
  for (const Case& c : cases) {
    std::u16string picked = u"untouched";
    EXPECT_EQ(RecordWith(c.names)->PickResource(&picked), c.result);
    EXPECT_EQ(picked, c.picked);
  }
}

TEST(ContactResourcesTest, FirstLookupToJoinEmptiesTheListLaterOnesKeepIt) {
  ContactResources record(u"alice@example.com", &mapLock);
  record.AddResource(u"late");  // an answer nobody waited for
  EXPECT_FALSE(record.WaitOpen());

  EXPECT_EQ(record.PrepareWait(), 0);
  EXPECT_TRUE(record.Resources().empty());
  record.AddResource(u"pc");
  // The result is the number of lookups already waiting, here 1. The list must survive this join,
  // since "pc" answers the first lookup too.
  EXPECT_EQ(record.PrepareWait(), 1);
  EXPECT_EQ(ListOf(record.Resources()), Names{u"pc"});

  // The first to leave does not close the wait the second still needs.
  EXPECT_EQ(record.EndWait(), 1);
  EXPECT_TRUE(record.WaitOpen());
  EXPECT_EQ(record.EndWait(), 0);
  EXPECT_FALSE(record.WaitOpen());
  // A surplus call returns 1, not 0, so 0 marks only the call that closes the wait.
  EXPECT_EQ(record.EndWait(), 1);  // nothing open
  EXPECT_EQ(ListOf(record.Resources()), Names{u"pc"});
}

TEST(ContactResourcesTest, DropNewestTakesBackOnlyTheNewestNames) {
  const auto record = RecordWith({u"a", u"b", u"c"});
  record->DropNewest(2);
  EXPECT_EQ(ListOf(record->Resources()), Names{u"a"});
  // Asking for more names than remain empties the list.
  record->DropNewest(5);
  EXPECT_TRUE(record->Resources().empty());
}

}  // namespace
