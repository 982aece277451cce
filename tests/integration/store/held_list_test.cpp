// The knowledge-base list as another module holds it: a list handed out by GetPropNode reads as
// it did while later answers arrive, and an answer that could only be stored by freeing a list
// someone may still read is put off, stored once a retired tree's place frees up (or the tree is
// replaced anyway) and announced as event 127 then, not before. Shutdown drops a put-off answer
// without waiting for its place.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "host/query_info_event.h"
#include "host/yx_property.h"
#include "platform/fault_injection.h"
#include "platform/thread_census.h"
#include "knowledge_base_reader.h"
#include "module_test.h"
#include "node_entries.h"

namespace {

using namespace std::chrono_literals;
using yxplatform::ThreadRole;
using yxtest::Entries;
using yxtest::EntriesOf;
using yxtest::KnowledgeBaseReader;

// Each answer's list: `count` entries e0.. whose values are all `value`.
std::string ListAnswer(const std::string& value, int count = 3) {
  std::string list = "<yx xmlns='yx:kbs'>";
  for (int i = 0; i < count; ++i) {
    const std::string name = "e" + std::to_string(i);
    list += "<" + name + ">" + value + "</" + name + ">";
  }
  return yxharness::ResultStanza(list + "</yx>");
}

std::optional<Entries> ListOf(const std::string& value, int count = 3) {
  Entries entries;
  for (int i = 0; i < count; ++i) entries.emplace_back("e" + std::to_string(i), value);
  return entries;
}

class HeldListTest : public yxtest::ModuleTest {
 protected:
  void TearDown() override {
    if (reader_) h_.Events().RemoveHandler(reader_.get());
    ModuleTest::TearDown();
    yxplatform::ClearFaults();
  }

  void ReadEveryList() {
    reader_ = std::make_unique<KnowledgeBaseReader>(service_);
    h_.Events().AddHandler(3, reader_.get());
  }
  size_t Announced(uint64_t from = 0) {
    return h_.Records().Count(yxharness::KindWith("core.FireEvent", {{"event", "127"}}), from);
  }
  std::optional<Entries> Current() {
    CYXProperty* node = nullptr;
    if (service_->GetPropNode(u"addons/kbs", &node) != 0) return std::nullopt;
    return EntriesOf(node);
  }
  bool ReaderHasRead(size_t reads, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (reader_->Reads().size() < reads) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Answers "1" to "8" while every list stored is read (and so handed out) at once: the first
  // is stored in place, the next four each retire the tree whose list was read, and the last
  // three find every place taken by a tree younger than the grace period.
  void SendEightAnswers() {
    ReadEveryList();
    for (int answer = 1; answer <= 8; ++answer) {
      ASSERT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult,
                                                 ListAnswer(std::to_string(answer))),
                1);
    }
  }

  std::unique_ptr<KnowledgeBaseReader> reader_;
};

// A module holds "addons/kbs" and reads it over and over, for a while after each GetPropNode
// (well within the five seconds it may rely on), while the server sends list after list. Each
// read finds the entries it was handed; under ASan a freed list shows as a use after free.
TEST_F(HeldListTest, AHeldListReadsTheSameWhileAnswersArrive) {
  // Values too long to live inside their strings: a freed list frees their texts.
  const std::string padding(40, '.');
  ASSERT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult, ListAnswer("first" + padding, 20)),
            1);
  std::atomic<bool> stop{false};
  std::atomic<size_t> changed{0};
  std::atomic<size_t> holds{0};
  std::thread holder([&] {
    while (!stop.load()) {
      CYXProperty* kbs = nullptr;
      if (service_->GetPropNode(u"addons/kbs", &kbs) != 0 || kbs == nullptr) continue;
      const Entries handed = EntriesOf(kbs);
      const auto until = std::chrono::steady_clock::now() + 500ms;
      while (!stop.load() && std::chrono::steady_clock::now() < until) {
        if (EntriesOf(kbs) != handed) changed.fetch_add(1);
      }
      holds.fetch_add(1);
    }
  });
  std::vector<yxharness::DeliveryId> answers;
  for (int answer = 0; answer < 300; ++answer) {
    answers.push_back(
        h_.Channel()->DeliverText(kResultIqResult, ListAnswer(std::to_string(answer) + padding,
                                                              20 + answer % 20)));
  }
  for (const yxharness::DeliveryId id : answers) EXPECT_EQ(h_.Channel()->Wait(id), 1);
  stop.store(true);
  holder.join();
  EXPECT_GT(holds.load(), 0u);
  EXPECT_EQ(changed.load(), 0u);
}

// The fifth answer after the list was first read finds no place: it and the two after it are
// put off, and only the newest is stored, by the module's own thread once the oldest retired
// tree has aged, and announced then. Until that moment the list reads as the last one stored.
TEST_F(HeldListTest, AnAnswerPutOffForAPlaceIsStoredAndAnnouncedOnceOneFrees) {
  const uint64_t from = h_.Records().Size();
  SendEightAnswers();
  EXPECT_EQ(reader_->Reads(), (std::vector<std::optional<Entries>>{
                                 ListOf("1"), ListOf("2"), ListOf("3"), ListOf("4"), ListOf("5")}));
  EXPECT_EQ(Current(), ListOf("5"));
  // Counted once the reader has read the list (the host notes the event before it delivers it).
  ASSERT_TRUE(ReaderHasRead(6, 3 * yxharness::kDefaultWait));
  EXPECT_EQ(reader_->Reads().back(), ListOf("8"));
  EXPECT_EQ(h_.Records().OfKind("core.FireEvent").back().thread, "refresh");
  // Nothing more: the answers between were replaced by the newest.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Announced(from), 6u);
  EXPECT_EQ(yxplatform::LiveThreads(ThreadRole::kRefresh), 0);
}

// Without a thread of its own the put-off answer is left for a turn that comes once a place is
// free: the first result the channel delivers stores it, on the channel's thread, which never
// waits for it; a host event, once threads can be had again, only starts a thread for it.
struct PutOffTurn {
  const char* name;
  bool threadsBack;
  std::function<void(yxharness::Harness&)> nudge;
  const char* storedOn;
};

void PrintTo(const PutOffTurn& turn, std::ostream* os) { *os << turn.name; }

class PutOffTurnTest : public HeldListTest, public ::testing::WithParamInterface<PutOffTurn> {};

TEST_P(PutOffTurnTest, WithoutAThreadAPutOffAnswerIsStoredAtTheFirstTurnOnceAPlaceFrees) {
  yxplatform::FailThreads(ThreadRole::kRefresh, yxplatform::kEvery);
  const uint64_t from = h_.Records().Size();
  SendEightAnswers();
  ASSERT_EQ(Announced(from), 5u);
  if (GetParam().threadsBack) yxplatform::FailThreads(ThreadRole::kRefresh, 0);
  const auto giveUp = std::chrono::steady_clock::now() + 3 * yxharness::kDefaultWait;
  while (Announced(from) < 6 && std::chrono::steady_clock::now() < giveUp) {
    const auto start = std::chrono::steady_clock::now();
    GetParam().nudge(h_);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(ReaderHasRead(6, yxharness::kDefaultWait));
  EXPECT_EQ(reader_->Reads().back(), ListOf("8"));
  EXPECT_EQ(h_.Records().OfKind("core.FireEvent").back().thread, GetParam().storedOn);
  EXPECT_EQ(Announced(from), 6u);
}

INSTANTIATE_TEST_SUITE_P(
    Turns, PutOffTurnTest,
    ::testing::Values(
        PutOffTurn{"AResult", false,
                   [](yxharness::Harness& h) {
                     ASSERT_EQ(h.Channel()->DeliverTextAndWait(99, "nothing"), 0);
                   },
                   "channel"},
        PutOffTurn{"AHostEvent", true, [](yxharness::Harness& h) { h.DeliverEvent(999); },
                   "refresh"}),
    [](const ::testing::TestParamInfo<PutOffTurn>& info) { return std::string(info.param.name); });

// Without refresh threads, a document and then an answer both wait for a place. The first result
// once one frees runs the document's refresh, and the answer, which came after the document,
// goes into the refresh's new tree before its events go out: a module reading the list at 125
// finds it, and 127 follows the refresh's events.
TEST_F(HeldListTest, ADocumentAndAnAnswerAfterItThatBothWaitForAPlaceComeInTogether) {
  yxplatform::FailThreads(ThreadRole::kRefresh, yxplatform::kEvery);
  ReadEveryList();
  for (int answer = 1; answer <= 5; ++answer) {
    ASSERT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult,
                                               ListAnswer(std::to_string(answer))),
              1);
  }
  KnowledgeBaseReader atRefresh(service_, 125);
  h_.Events().AddHandler(3, &atRefresh);
  const uint64_t from = h_.Records().Size();
  ASSERT_EQ(h_.Channel()->DeliverTextAndWait(
                kResultAclDocument, "<yx><acl><a>1</a></acl><corp><sn>2</sn></corp></yx>"),
            0);
  ASSERT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult, ListAnswer("late")), 1);
  ASSERT_EQ(atRefresh.Reads().size(), 0u);  // both wait
  const auto giveUp = std::chrono::steady_clock::now() + 3 * yxharness::kDefaultWait;
  while (atRefresh.Reads().empty() && std::chrono::steady_clock::now() < giveUp) {
    ASSERT_EQ(h_.Channel()->DeliverTextAndWait(99, "nothing"), 0);
    std::this_thread::sleep_for(20ms);
  }
  h_.Events().RemoveHandler(&atRefresh);
  EXPECT_EQ(atRefresh.Reads(), (std::vector<std::optional<Entries>>{ListOf("late")}));
  std::vector<std::string> fired;
  for (const yxharness::Record& r : h_.Records().Since(from)) {
    if (r.kind == "core.FireEvent") fired.push_back(r.Text("event"));
  }
  EXPECT_EQ(fired, (std::vector<std::string>{"125", "126", "127"}));
  EXPECT_EQ(reader_->Reads().back(), ListOf("late"));
  char16_t serial[8] = {};
  EXPECT_EQ(service_->GetCorpValue(0, u"sn", serial, 8), 1);
}

// The host's own refresh (event 124) is the moment of its event, after the put-off answer: it
// empties the list, and the answer, which it emptied, is neither stored nor announced.
TEST_F(HeldListTest, AHostRefreshDropsAPutOffAnswerThatCameBeforeIt) {
  SendEightAnswers();
  const uint64_t from = h_.Records().Size();
  h_.DeliverEvent(124);
  EXPECT_EQ(Current(), std::nullopt);
  std::vector<std::string> fired;
  for (const yxharness::Record& r : h_.Records().Since(from)) {
    if (r.kind == "core.FireEvent") fired.push_back(r.Text("event"));
  }
  EXPECT_EQ(fired, (std::vector<std::string>{"125"}));
}

// Shutdown neither waits for a place for the put-off answer nor lets it be announced later.
TEST_F(HeldListTest, ShutdownDropsAPutOffAnswerWithoutWaitingForItsPlace) {
  SendEightAnswers();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(h_.Shutdown(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // The thread that paused for the place was woken and joined.
  EXPECT_EQ(yxplatform::LiveThreads(ThreadRole::kRefresh), 0);
}

}  // namespace
