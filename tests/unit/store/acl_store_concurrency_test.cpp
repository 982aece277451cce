// The property store under real threads: readers never see a half-loaded tree while refreshes
// run back to back, the add-on list is written beside them, expiry reloads overlap refreshes,
// and ClearStore racing a refresh leaves only what the operations in some order would leave.
#include "store/acl_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "unit/store/store_docs.h"

namespace {

using storetest::Acl;
using storetest::Corp;
using storetest::LetterDocument;
using storetest::Number;

constexpr int kValues = 400;
const std::u16string kLastAcl = u"k" + Number(kValues - 1);
const std::u16string kLastCorp = u"c" + Number(kValues - 1);

// Reads one value of each end of both nodes under the store's lock: all present and of one
// letter, or the reader saw a tree that was being loaded.
bool ReadsOneWholeTree(CYXAclStore& store) {
  yxplatform::RecursiveLockGuard guard(AclStoreTestAccess::Lock(store));
  const std::optional<std::u16string> serial = Corp(store, u"sn");
  const std::optional<std::u16string> lastCorp = Corp(store, kLastCorp.c_str());
  const std::optional<std::u16string> firstAcl = Acl(store, u"k0");
  const std::optional<std::u16string> lastAcl = Acl(store, kLastAcl.c_str());
  return serial && (*serial == u"A" || *serial == u"B") && lastCorp == serial &&
         firstAcl == serial && lastAcl == serial;
}

// Runs `work` on `count` threads until `done`; returns how many passes failed.
class Crowd {
 public:
  template <typename Work>
  Crowd(int count, const std::atomic<bool>& done, Work work) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, &done, work] {
        while (!done.load()) {
          passes_.fetch_add(1);
          if (!work()) failures_.fetch_add(1);
        }
      });
    }
  }
  void Join() {
    for (std::thread& thread : threads_) thread.join();
  }
  int Failures() const { return failures_.load(); }
  int Passes() const { return passes_.load(); }

 private:
  std::vector<std::thread> threads_;
  std::atomic<int> failures_{0};
  std::atomic<int> passes_{0};
};

TEST(AclStoreConcurrencyTest, ReadersSeeWholeTreesWhileRefreshesRunBackToBack) {
  CYXAclStore store;
  const std::u16string docA = LetterDocument(u'A', kValues);
  const std::u16string docB = LetterDocument(u'B', kValues);
  store.SetXmlText(docA.c_str());
  ASSERT_TRUE(store.Refresh());

  std::atomic<bool> done{false};
  Crowd lockedReaders(3, done, [&store] { return ReadsOneWholeTree(store); });
  // Single queries without the caller holding the lock: every one finds its value.
  Crowd readers(2, done, [&store] {
    return Corp(store, u"sn").has_value() && Acl(store, kLastAcl.c_str()).has_value() &&
           store.FindNode(u"acl", nullptr);
  });
  // The knowledge-base list written between refreshes that empty it.
  Crowd addOns(1, done, [&store] {
    yxplatform::RecursiveLockGuard guard(AclStoreTestAccess::Lock(store));
    store.AddKnowledgeBase({{u"kb", u"entry"}});
    return store.FindNode(u"addons/kbs", nullptr);
  });

  // Two refreshers overlap, each saving its own document first.
  std::vector<std::thread> refreshers;
  for (const std::u16string* doc : {&docA, &docB}) {
    refreshers.emplace_back([&store, doc] {
      for (int round = 0; round < 40; ++round) {
        store.SetXmlText(doc->c_str());
        store.Refresh();
      }
    });
  }
  for (std::thread& refresher : refreshers) refresher.join();
  done.store(true);
  lockedReaders.Join();
  readers.Join();
  addOns.Join();

  EXPECT_EQ(lockedReaders.Failures(), 0) << "of " << lockedReaders.Passes();
  EXPECT_EQ(readers.Failures(), 0) << "of " << readers.Passes();
  EXPECT_EQ(addOns.Failures(), 0) << "of " << addOns.Passes();
  EXPECT_GT(lockedReaders.Passes(), 0);
  EXPECT_TRUE(ReadsOneWholeTree(store));
}

// A reader holds "addons/kbs" and reads its entries over and over without the store's lock, as
// a module handed the node does, while answers keep arriving. The retired trees' clock stands
// still, so nothing the reader holds may go: every read must find the list it was handed.
TEST(AclStoreConcurrencyTest, AHeldListReadsTheSameWhileAnswersArrive) {
  CYXAclStore store{[] { return RetiredTrees::Clock::time_point(); }};
  // Values too long to live inside their strings: a freed list frees their texts.
  const std::u16string padding(40, u'.');
  storetest::Entries first;
  for (int i = 0; i < 50; ++i) first.emplace_back(u"e" + Number(i), u"first" + padding);
  store.AddKnowledgeBase(first);
  CYXProperty* kbs = nullptr;
  ASSERT_TRUE(store.FindNode(u"addons/kbs", &kbs));
  std::atomic<bool> done{false};
  std::atomic<int> changed{0};
  std::thread reader([&] {
    while (!done.load()) {
      if (kbs->StrValueCount() != first.size()) changed.fetch_add(1);
      for (size_t i = 0; i < kbs->StrValueCount() && i < first.size(); ++i) {
        if (kbs->StrValueAt(i) != first[i]) changed.fetch_add(1);
      }
    }
  });
  for (int answer = 0; answer < 200; ++answer) {
    storetest::Entries entries;
    for (int i = 0; i < 50 + answer % 50; ++i) {
      entries.emplace_back(u"e" + Number(i), Number(answer) + padding);
    }
    store.AddKnowledgeBase(entries);
  }
  done.store(true);
  reader.join();
  EXPECT_EQ(changed.load(), 0);
  EXPECT_LE(store.RetiredCount(), RetiredTrees::kMaxRetired);
}

// With "interval_time" 0 every "acl" query reloads under the lock, overlapping the refreshes.
TEST(AclStoreConcurrencyTest, ExpiryReloadsOverlapRefreshes) {
  CYXAclStore store;
  std::u16string docA = LetterDocument(u'A', 50);
  std::u16string docB = LetterDocument(u'B', 50);
  for (std::u16string* doc : {&docA, &docB}) {
    doc->replace(doc->find(u"-1"), 2, u"0");
  }
  store.SetXmlText(docA.c_str());
  ASSERT_TRUE(store.Refresh());

  std::atomic<bool> done{false};
  Crowd readers(2, done, [&store] {
    yxplatform::RecursiveLockGuard guard(AclStoreTestAccess::Lock(store));
    // The "acl" read reloads "acl" and "corp" from the saved text; the serial then agrees.
    const std::optional<std::u16string> acl = Acl(store, u"k0");
    return acl && (*acl == u"A" || *acl == u"B") && Corp(store, u"sn") == acl;
  });
  std::thread refresher([&] {
    for (int round = 0; round < 10; ++round) {
      store.SetXmlText((round % 2 ? docA : docB).c_str());
      store.Refresh();
    }
  });
  refresher.join();
  done.store(true);
  readers.Join();
  EXPECT_EQ(readers.Failures(), 0) << "of " << readers.Passes();
}

// A refresh is under way when the store is emptied and another document saved. In any order of
// the three operations the tree ends empty or holding the second document; never the first,
// which the store no longer held when the refresh showed its result.
TEST(AclStoreConcurrencyTest, ClearStoreRacingARefreshNeverShowsTheClearedText) {
  const std::u16string docA = LetterDocument(u'A', 2000);
  const std::u16string docB = LetterDocument(u'B', 10);
  std::mt19937 random(12345);
  int endedEmpty = 0;
  int endedB = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    CYXAclStore store;
    store.SetXmlText(docA.c_str());
    std::atomic<bool> started{false};
    std::thread refresher([&] {
      started.store(true);
      store.Refresh();
    });
    while (!started.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    store.ClearStore();
    store.SetXmlText(docB.c_str());
    refresher.join();

    const std::optional<std::u16string> serial = Corp(store, u"sn");
    EXPECT_NE(serial, std::optional<std::u16string>(u"A"));
    if (!serial) ++endedEmpty;
    if (serial == u"B") ++endedB;
  }
  EXPECT_EQ(endedEmpty + endedB, 60);
}

// The saved text changes faster than a document parses, so every build outside the lock is
// stale by the time it is done: the refresh still ends, and with a whole tree of one letter.
TEST(AclStoreConcurrencyTest, RefreshEndsWhileTheSavedTextKeepsChanging) {
  CYXAclStore store;
  const std::u16string docA = LetterDocument(u'A', 2000);
  const std::u16string docB = LetterDocument(u'B', 2000);
  store.SetXmlText(docA.c_str());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; !done.load(); ++i) store.SetXmlText((i % 2 ? docA : docB).c_str());
  });
  for (int round = 0; round < 5; ++round) EXPECT_TRUE(store.Refresh());
  done.store(true);
  writer.join();
  EXPECT_TRUE(ReadsOneWholeTree(store));
}

}  // namespace
