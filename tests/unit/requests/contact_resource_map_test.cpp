// The contact map with real threads: answers published on another thread reach the waiter whole,
// overlapping lookups of one contact each end by their own deadline, and Clear wakes every
// waiter and waits for it before the records go.
#include "requests/contact_resource_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_injection.h"

using yxprop::ContactResourceMap;
using yxprop::ContactResources;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::u16string kAlice = u"alice@example.com";

// A deadline no test reaches unless something is broken.
Clock::time_point Far() { return Clock::now() + 60s; }

// The bare JID of the `i`th contact named with `prefix`.
std::u16string Contact(const char* prefix, size_t i) {
  const std::string text = prefix + std::to_string(i) + "@example.com";
  return std::u16string(text.begin(), text.end());
}

struct Outcome {
  int32_t result = 99;
  std::u16string name;
};

TEST(ContactResourceMapTest, FindOrCreateKeysMatchExactly) {
  ContactResourceMap map;
  bool existed = true;
  auto first = map.FindOrCreate(kAlice, &existed);
  ASSERT_TRUE(first);
  EXPECT_FALSE(existed);
  EXPECT_EQ(first->BareJid(), kAlice);
  EXPECT_EQ(map.FindOrCreate(kAlice, &existed), first);
  EXPECT_TRUE(existed);
  auto other = map.FindOrCreate(u"Alice@example.com", &existed);
  EXPECT_FALSE(existed);
  EXPECT_NE(other, first);
  EXPECT_EQ(map.Count(), 2u);
}

TEST(ContactResourceMapTest, AnswerFromAnotherThreadReachesTheWaiterWhole) {
  ContactResourceMap map;
  auto record = map.FindOrCreate(kAlice, nullptr);
  const std::vector<std::u16string> names = {u"yxweb1", u"pc", u"phone"};
  for (int round = 0; round < 50; ++round) {
    ContactResourceMap::PendingLookup lookup = map.BeginLookup(kAlice);
    ASSERT_TRUE(lookup.Joined());
    std::thread channel([&] { map.Publish(record, names); });
    std::u16string name;
    EXPECT_EQ(lookup.Await(Far(), &name), 0);
    EXPECT_EQ(name, u"pc");
    channel.join();
    EXPECT_EQ(record->Resources().size(), names.size());
  }
}

TEST(ContactResourceMapTest, AnswerBeforeTheLookupJoinedIsDropped) {
  ContactResourceMap map;
  auto record = map.FindOrCreate(kAlice, nullptr);
  map.Publish(record, {u"late"});
  ContactResourceMap::PendingLookup lookup = map.BeginLookup(kAlice);
  EXPECT_TRUE(lookup.Existed());
  std::u16string name = u"untouched";
  EXPECT_EQ(lookup.Await(Clock::now() + 50ms, &name), -1);
  EXPECT_EQ(name, u"untouched");
}

TEST(ContactResourceMapTest, NamesArrivingWhileNobodyWaitsAreNotKept) {
  ContactResourceMap map;
  auto record = map.FindOrCreate(kAlice, nullptr);
  const std::vector<std::u16string> many(10000, u"unasked");
  for (int i = 0; i < 100; ++i) map.Publish(record, many);
  EXPECT_TRUE(record->Resources().empty());
  // While a lookup waits they are; the answer after it has left is not.
  ContactResourceMap::PendingLookup lookup = map.BeginLookup(kAlice);
  map.Publish(record, {u"pc"});
  std::u16string name;
  EXPECT_EQ(lookup.Await(Far(), &name), 0);
  EXPECT_EQ(name, u"pc");
  map.Publish(record, many);
  EXPECT_EQ(record->Resources().size(), 1u);
}

TEST(ContactResourceMapTest, IdleRecordsStayBoundedAndWaitedOnesStay) {
  ContactResourceMap map;
  ContactResourceMap::PendingLookup lookup = map.BeginLookup(kAlice);
  auto held = map.FindOrCreate(u"held@example.com", nullptr);
  // The server names 50 times as many contacts as the map keeps idle.
  for (size_t i = 0; i < 50 * ContactResourceMap::kMaxIdleRecords; ++i) {
    auto record = map.FindOrCreate(Contact("c", i), nullptr);
    ASSERT_TRUE(record);
    map.Publish(record, {u"r"});
    EXPECT_LE(map.Count(), 2 * ContactResourceMap::kMaxIdleRecords + 2);
  }
  // The waited-on record and the one still held were never swept; the lookup gets its answer.
  bool existed = false;
  EXPECT_EQ(map.FindOrCreate(u"held@example.com", &existed), held);
  EXPECT_TRUE(existed);
  map.Publish(map.FindOrCreate(kAlice, nullptr), {u"phone"});
  std::u16string name;
  EXPECT_EQ(lookup.Await(Far(), &name), 0);
  EXPECT_EQ(name, u"phone");
}

TEST(ContactResourceMapTest, AnAnswerForASweptRecordReachesTheLookupOfItsContact) {
  ContactResourceMap map;
  // The channel found the record, then it was swept away and a lookup made a new one.
  std::weak_ptr<ContactResources> swept = map.FindOrCreate(kAlice, nullptr);
  std::shared_ptr<ContactResources> stale = swept.lock();
  for (size_t i = 0; i <= ContactResourceMap::kMaxIdleRecords; ++i) {
    map.FindOrCreate(Contact("x", i), nullptr);
  }
  // Held, so the first sweep kept it; once let go, the next sweep takes it.
  stale.reset();
  for (size_t i = 0; i <= 2 * ContactResourceMap::kMaxIdleRecords; ++i) {
    map.FindOrCreate(Contact("y", i), nullptr);
  }
  ASSERT_TRUE(swept.expired());
  // Only now does the channel publish, through a record it made before the sweep.
  yxplatform::Mutex oldMapLock;
  auto old = std::make_shared<ContactResources>(kAlice, &oldMapLock);
  ContactResourceMap::PendingLookup lookup = map.BeginLookup(kAlice);
  map.Publish(old, {u"pc"});
  std::u16string name;
  EXPECT_EQ(lookup.Await(Clock::now() + 5s, &name), 0);
  EXPECT_EQ(name, u"pc");
}

// The mark is the size at which the next record made sweeps: the map reaches it unswept, and the
// record after it finds the idle ones gone. The mark then doubles past the held ones that stay.
TEST(ContactResourceMapTest, TheRecordMadeAtTheMarkSweepsTheIdleOnesFirst) {
  constexpr size_t kMark = ContactResourceMap::kMaxIdleRecords;
  ContactResourceMap map;
  for (size_t i = 0; i < kMark; ++i) map.FindOrCreate(Contact("idle", i), nullptr);
  EXPECT_EQ(map.Count(), kMark);
  ASSERT_TRUE(map.FindOrCreate(u"next@example.com", nullptr));
  EXPECT_EQ(map.Count(), 1u);

  // Three quarters of the mark held: they survive the sweep, and the mark becomes twice them.
  constexpr size_t kHeld = kMark * 3 / 4;
  std::vector<std::shared_ptr<ContactResources>> held;
  for (size_t i = 0; i < kHeld; ++i) held.push_back(map.FindOrCreate(Contact("held", i), nullptr));
  for (size_t i = 0; map.Count() < kMark; ++i) map.FindOrCreate(Contact("more", i), nullptr);
  map.FindOrCreate(u"sweeps@example.com", nullptr);
  EXPECT_EQ(map.Count(), kHeld + 1);
  for (size_t i = 0; map.Count() < 2 * kHeld; ++i) map.FindOrCreate(Contact("again", i), nullptr);
  EXPECT_EQ(map.Count(), 2 * kHeld);
  map.FindOrCreate(u"sweeps-again@example.com", nullptr);
  EXPECT_EQ(map.Count(), kHeld + 1);
}

// A lookup holds its record from BeginLookup until Await: once awaited, even while the lookup
// object lives on, its record is idle and the next sweep takes it.
TEST(ContactResourceMapTest, AnAwaitedLookupHoldsItsRecordNoLonger) {
  ContactResourceMap map;
  ContactResourceMap::PendingLookup lookup = map.BeginLookup(kAlice);
  ASSERT_TRUE(lookup.Joined());
  std::weak_ptr<ContactResources> record = map.FindOrCreate(kAlice, nullptr);
  std::u16string name;
  EXPECT_EQ(lookup.Await(Clock::now(), &name), -1);
  EXPECT_FALSE(lookup.Joined());
  for (size_t i = 0; i <= ContactResourceMap::kMaxIdleRecords; ++i) {
    map.FindOrCreate(Contact("z", i), nullptr);
  }
  EXPECT_TRUE(record.expired());
}

TEST(ContactResourceMapTest, EmptyAnswerWakesTheWaiterWithNothing) {
  ContactResourceMap map;
  ContactResourceMap::PendingLookup lookup = map.BeginLookup(kAlice);
  auto record = map.FindOrCreate(kAlice, nullptr);
  std::thread channel([&] { map.Publish(record, {}); });
  const auto start = Clock::now();
  std::u16string name = u"untouched";
  EXPECT_EQ(lookup.Await(Far(), &name), -1);
  EXPECT_LT(Clock::now() - start, 30s);
  EXPECT_EQ(name, u"untouched");
  channel.join();
}

TEST(ContactResourceMapTest, OverlappingLookupsEachEndByTheirOwnDeadline) {
  ContactResourceMap map;
  auto record = map.FindOrCreate(kAlice, nullptr);
  ContactResourceMap::PendingLookup early = map.BeginLookup(kAlice);
  ContactResourceMap::PendingLookup later = map.BeginLookup(kAlice);
  ASSERT_TRUE(early.Joined() && later.Joined());

  // The early lookup gives up first; the later one must go on waiting on a still open wait.
  std::promise<void> earlyDone;
  std::thread earlyThread([&] {
    std::u16string name;
    EXPECT_EQ(early.Await(Clock::now() + 20ms, &name), -1);
    earlyDone.set_value();
  });
  std::thread laterThread([&] {
    std::u16string name;
    EXPECT_EQ(later.Await(Far(), &name), 0);
    EXPECT_EQ(name, u"pc");
  });
  earlyDone.get_future().wait();
  earlyThread.join();
  EXPECT_TRUE(record->WaitOpen());
  map.Publish(record, {u"pc"});
  laterThread.join();
  EXPECT_FALSE(record->WaitOpen());
}

TEST(ContactResourceMapTest, OneAnswerWakesEveryWaiterOfTheContact) {
  ContactResourceMap map;
  auto record = map.FindOrCreate(kAlice, nullptr);
  constexpr int kWaiters = 8;
  std::vector<ContactResourceMap::PendingLookup> lookups;
  for (int i = 0; i < kWaiters; ++i) lookups.push_back(map.BeginLookup(kAlice));
  std::vector<Outcome> outcomes(kWaiters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back(
        [&, i] { outcomes[i].result = lookups[i].Await(Far(), &outcomes[i].name); });
  }
  map.Publish(record, {u"yxweb1", u"yxweb2"});
  for (std::thread& thread : threads) thread.join();
  for (const Outcome& outcome : outcomes) {
    EXPECT_EQ(outcome.result, -10);
    EXPECT_EQ(outcome.name, u"yxweb1");
  }
}

TEST(ContactResourceMapTest, ClearWakesWaitersWhichReportNothing) {
  ContactResourceMap map;
  auto record = map.FindOrCreate(kAlice, nullptr);
  constexpr int kWaiters = 4;
  std::vector<ContactResourceMap::PendingLookup> lookups;
  for (int i = 0; i < kWaiters; ++i) {
    lookups.push_back(map.BeginLookup(i % 2 ? kAlice : u"bob@example.com"));
  }
  std::vector<Outcome> outcomes(kWaiters);
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back(
        [&, i] { outcomes[i].result = lookups[i].Await(Far(), &outcomes[i].name); });
  }
  std::this_thread::sleep_for(20ms);
  map.Clear();
  for (std::thread& thread : threads) thread.join();
  EXPECT_LT(Clock::now() - start, 30s);
  for (const Outcome& outcome : outcomes) EXPECT_EQ(outcome.result, -1);
  EXPECT_EQ(map.Count(), 0u);
  // Closed for good: no record is made, no lookup starts, answers are ignored.
  EXPECT_FALSE(map.FindOrCreate(kAlice, nullptr));
  EXPECT_FALSE(map.BeginLookup(kAlice).Joined());
  map.Publish(record, {u"pc"});
  map.Clear();
}

TEST(ContactResourceMapTest, ClearWaitsUntilALookupHasLeftItsRecord) {
  ContactResourceMap map;
  auto lookup = std::make_unique<ContactResourceMap::PendingLookup>(map.BeginLookup(kAlice));
  ASSERT_TRUE(lookup->Joined());
  std::atomic<bool> cleared{false};
  std::thread shutdown([&] {
    map.Clear();
    cleared = true;
  });
  // A lookup still sending its request (not yet waiting) keeps Clear from freeing its record.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(cleared.load());
  std::u16string name;
  EXPECT_EQ(lookup->Await(Far(), &name), -1);  // finds the map closed at once
  shutdown.join();
  EXPECT_TRUE(cleared.load());
}

TEST(ContactResourceMapTest, AnswerPublishedBeforeClearIsNotTakenOnceTheMapIsClosed) {
  ContactResourceMap map;
  ContactResourceMap::PendingLookup lookup = map.BeginLookup(kAlice);
  ASSERT_TRUE(lookup.Joined());
  // The answer is there, but the lookup looks only once shutdown has closed the map.
  map.Publish(map.FindOrCreate(kAlice, nullptr), {u"pc"});
  std::thread shutdown([&] { map.Clear(); });
  while (!map.Closed()) std::this_thread::yield();
  std::u16string name = u"untouched";
  EXPECT_EQ(lookup.Await(Far(), &name), -1);
  EXPECT_EQ(name, u"untouched");
  shutdown.join();
}

// An answer whose names cannot all be kept is not kept at all: the waiter sees the next whole
// answer, not the first half of this one.
TEST(ContactResourceMapTest, AnswerCutShortByMemoryIsDroppedWhole) {
  if (!yxplatform::AllocationFailuresReachHere()) GTEST_SKIP() << "this build's operator new is not the counting one";
  ContactResourceMap map;
  ContactResourceMap::PendingLookup lookup = map.BeginLookup(kAlice);
  auto record = map.FindOrCreate(kAlice, nullptr);
  const std::vector<std::u16string> names = {u"first", u"second", u"third"};
  const uint64_t struck = yxplatform::FaultsSoFar().allocations;
  {
    yxplatform::CountedAllocations counted;
    // The first name's list entry is made, the second's fails.
    yxplatform::FailAllocation(2, 0, /*callerOnly=*/true);
    map.Publish(record, names);
    yxplatform::FailAllocation(0);
  }
  ASSERT_EQ(yxplatform::FaultsSoFar().allocations, struck + 1);
  EXPECT_TRUE(record->Resources().empty());
  map.Publish(record, {u"whole"});
  std::u16string name;
  EXPECT_EQ(lookup.Await(Far(), &name), 0);
  EXPECT_EQ(name, u"whole");
}

TEST(ContactResourceMapTest, AbandonedLookupLeavesTheWait) {
  ContactResourceMap map;
  auto record = map.FindOrCreate(kAlice, nullptr);
  { ContactResourceMap::PendingLookup lookup = map.BeginLookup(kAlice); }
  EXPECT_FALSE(record->WaitOpen());
  ContactResourceMap::PendingLookup moved = map.BeginLookup(kAlice);
  ContactResourceMap::PendingLookup target = std::move(moved);
  EXPECT_FALSE(moved.Joined());
  std::u16string name;
  EXPECT_EQ(moved.Await(Far(), &name), -1);
  target = ContactResourceMap::PendingLookup();
  EXPECT_FALSE(record->WaitOpen());
  map.Clear();  // would hang if a lookup were still counted
}

TEST(ContactResourceMapTest, ManyContactsLookupsAndAnswersAtOnce) {
  ContactResourceMap map;
  constexpr int kContacts = 4;
  constexpr int kRounds = 200;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  std::atomic<int> badPicks{0};
  for (int c = 0; c < kContacts; ++c) {
    const std::u16string key = u"user" + std::u16string(1, u'0' + c) + u"@example.com";
    threads.emplace_back([&, key] {
      for (int i = 0; i < kRounds; ++i) {
        ContactResourceMap::PendingLookup lookup = map.BeginLookup(key);
        std::u16string name;
        const int32_t result = lookup.Await(Clock::now() + 5ms, &name);
        if (result == 0 && name != u"pc") ++badPicks;
        if (result == -10) ++badPicks;
      }
    });
    threads.emplace_back([&, key] {
      while (!stop.load()) {
        auto record = map.FindOrCreate(key, nullptr);
        map.Publish(record, {u"yxweb1", u"pc"});
        std::this_thread::yield();
      }
    });
  }
  for (int c = 0; c < kContacts; ++c) threads[2 * c].join();
  stop = true;
  for (int c = 0; c < kContacts; ++c) threads[2 * c + 1].join();
  EXPECT_EQ(badPicks.load(), 0);
  map.Clear();
}

}  // namespace

namespace {

// Sweeps racing lookups: while one thread names ever new contacts (so the map sweeps again and
// again), lookups of a few contacts on their own threads each get the answer published for them.
TEST(ContactResourceMapTest, SweepsRacingLookupsNeverLoseAWaitedAnswer) {
  ContactResourceMap map;
  std::atomic<bool> stop{false};
  std::thread server([&] {
    for (size_t i = 0; !stop.load(); ++i) {
      auto record = map.FindOrCreate(Contact("n", i), nullptr);
      map.Publish(record, {u"x"});
    }
  });
  std::vector<std::thread> lookups;
  std::atomic<int> answered{0};
  for (int c = 0; c < 4; ++c) {
    lookups.emplace_back([&, c] {
      const std::u16string key = Contact("waited", static_cast<size_t>(c));
      for (int round = 0; round < 50; ++round) {
        ContactResourceMap::PendingLookup lookup = map.BeginLookup(key);
        std::thread channel([&] { map.Publish(map.FindOrCreate(key, nullptr), {u"pc"}); });
        std::u16string name;
        if (lookup.Await(Far(), &name) == 0 && name == u"pc") answered.fetch_add(1);
        channel.join();
      }
    });
  }
  for (std::thread& lookup : lookups) lookup.join();
  stop.store(true);
  server.join();
  EXPECT_EQ(answered.load(), 4 * 50);
  map.Clear();
}

}  // namespace
