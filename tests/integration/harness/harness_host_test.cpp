// The harness's host side: the event manager's delivery and removal across threads, FireEvent
// reaching handlers re-entrantly, GetInterface and its missing interfaces, SendEvent's copies,
// the contact tree's look-ups, and the timeline's text form and waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/doubles/gate.h"
#include "harness/harness.h"

namespace {

using namespace std::chrono_literals;
using yxharness::F;
using yxharness::Harness;
using yxharness::HostInterface;
using yxharness::NullField;
using yxharness::Record;

// A handler that counts its calls, can be held inside one (at its gate, which every call
// passes), and can fire a follow-up event.
class TestHandler final : public IAPP_interface::IEventHandler {
 public:
  int32_t OnEvent(int32_t eventId, int32_t, int32_t) override {
    int32_t follow = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(eventId);
      threads_.push_back(std::this_thread::get_id());
      follow = followUp_;
    }
    gate.Pass();
    if (eventId != follow && follow != 0 && core_ != nullptr) core_->FireEvent(follow, 0, 0, 0);
    return eventId;
  }

  void FireOnEvent(IAPP_interface::IAppCore* core, int32_t followUp) {
    core_ = core;
    followUp_ = followUp;
  }
  std::vector<int32_t> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

  yxdoubles::Gate gate;

 private:
  std::mutex mutex_;
  IAPP_interface::IAppCore* core_ = nullptr;
  int32_t followUp_ = 0;
  std::vector<int32_t> events_;
  std::vector<std::thread::id> threads_;
};

// Each test gets a harness of its own, so registration numbers, lookups and records can be checked
// from their first entry.
class HarnessHostTest : public ::testing::Test {
 protected:
  Harness h_;
};

TEST_F(HarnessHostTest, RemoveHandlerWaitsForADeliveryOnAnotherThread) {
  TestHandler handler;
  h_.Events().AddHandler(3, &handler);
  handler.gate.Hold();
  std::thread deliverer([&] { h_.DeliverEvent(1); });
  ASSERT_TRUE(handler.gate.WaitEntered(1));

  std::atomic<bool> removed{false};
  std::thread remover([&] {
    h_.Events().RemoveHandler(&handler);
    removed = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(removed.load()) << "returned while the handler was still running";
  handler.gate.Release();
  remover.join();
  deliverer.join();

  EXPECT_TRUE(h_.DeliverEvent(2).empty());
  EXPECT_EQ(handler.Events(), (std::vector<int32_t>{1}));
}

TEST_F(HarnessHostTest, FireEventReachesEverySubscriptionOnTheCallingThread) {
  TestHandler first;
  TestHandler second;
  first.FireOnEvent(&h_.Core(), 126);  // fires 126 from inside its 125, as the refresh does
  h_.Events().AddHandler(3, &first);
  h_.Events().AddHandler(3, &second);
  h_.Events().AddHandler(3, &second);  // subscribed twice: called twice
  EXPECT_EQ(h_.Core().FireEvent(125, 0, 0, 0), 0);

  EXPECT_EQ(first.Events(), (std::vector<int32_t>{125, 126}));
  // Firing 125 calls first, which fires 126 before it returns. The nested event runs to its end,
  // reaching first once and second twice, and only then does the outer one go on to second, twice
  // more: 126, 126, 125, 125.
  EXPECT_EQ(second.Events(), (std::vector<int32_t>{126, 126, 125, 125}));
  for (const auto id : first.Threads()) EXPECT_EQ(id, std::this_thread::get_id());
  for (const auto id : second.Threads()) EXPECT_EQ(id, std::this_thread::get_id());
  // Counts firings, not handler calls: the outer 125 and the nested 126 make two, although six
  // calls were made.
  EXPECT_EQ(h_.Core().FiredEvents().size(), 2u);
}

TEST_F(HarnessHostTest, GetInterfaceFindsAvailableInterfacesAndLeavesThePointerOtherwise) {
  int service = 0;
  h_.Core().RegisterService(u"prop_interface", &service);
  struct Case {
    const char16_t* name;
    bool makeUnavailable;
    void* expected;  // null: not found
  };
  // The expected addresses are cast to the interface type first, because a base class within an
  // object may have a different address from the object itself, and the comparison is between
  // plain void pointers.
  const Case cases[] = {
      {u"core_eventmagr", false, static_cast<IAPP_interface::IEventManager*>(&h_.Events())},
      {u"net_network", false, static_cast<INetNetwork*>(&h_.Network())},
      {u"data_core", false, static_cast<IDataCore*>(&h_.Data())},
      {u"prop_interface", false, &service},
      {u"core_eventmagr", true, nullptr},
      {u"net_network", true, nullptr},
      {u"data_core", true, nullptr},
      {u"no_such_thing", false, nullptr},
  };
  int sentinel = 0;
  for (const Case& c : cases) {
    // All three switches are set again for each row, so the rows that make interfaces unavailable
    // do not affect those after them.
    for (HostInterface which :
         {HostInterface::kEventManager, HostInterface::kNetNetwork, HostInterface::kDataCore}) {
      h_.Core().SetAvailable(which, !c.makeUnavailable);
    }
    // Starts at a real address, so a failed call that stored null would be noticed as well as one
    // that stored something else.
    void* out = &sentinel;
    const int32_t result = h_.Core().GetInterface(c.name, &out);
    if (c.expected != nullptr) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(out, c.expected);
    } else {
      EXPECT_NE(result, 0);
      EXPECT_EQ(out, &sentinel) << "the pointer must be left as it was";
    }
  }
}

TEST_F(HarnessHostTest, RegistrationNumbersIncreaseAndUnregisterRemovesOnlyItsOwn) {
  int a = 0;
  int b = 0;
  EXPECT_EQ(h_.Core().RegisterService(u"x", &a), 1);
  EXPECT_EQ(h_.Core().RegisterService(u"x", &b), 2);
  // Two services share the name x and the later one hides the earlier. Removing number 2 uncovers
  // &a again, and removing it a second time is an error.
  EXPECT_EQ(h_.Core().FindService(u"x"), &b);
  EXPECT_EQ(h_.Core().UnregisterService(2), 0);
  EXPECT_EQ(h_.Core().FindService(u"x"), &a);
  EXPECT_NE(h_.Core().UnregisterService(2), 0);
  EXPECT_EQ(h_.Core().RegisterService(u"x", &b), 3) << "numbers are never reused";
}

TEST_F(HarnessHostTest, SendEventKeepsCopiesOfItsTexts) {
  char narrow[] = "settings";
  char utf8[] = "<ad xmlns=\"yx:ad\"/>";
  char16_t wide[] = u"signed off \u00e9";
  int32_t hookSaw = 0;
  // The hook's return value becomes the result of SendEvent, hence the 5 expected from the first
  // call.
  h_.Core().SetSendEventHook([&](const yxharness::SentEvent& e) {
    hookSaw = e.eventId;
    return 5;
  });
  // The parameters are integers that may carry a pointer, and the event id decides which of them
  // is read as text: the first parameter for 713 and 130, the second for 111, where -1 stays a
  // plain number.
  EXPECT_EQ(h_.Core().SendEvent(713, reinterpret_cast<intptr_t>(narrow), 0, 1), 5);
  h_.Core().SendEvent(130, reinterpret_cast<intptr_t>(utf8), 0, 1);
  h_.Core().SendEvent(111, -1, reinterpret_cast<intptr_t>(wide), 1);
  h_.Core().SendEvent(713, 0, 0, 1);
  // The module's buffers are gone after the call.
  std::memset(narrow, 'x', sizeof narrow - 1);
  std::memset(utf8, 'x', sizeof utf8 - 1);
  wide[0] = u'X';

  const auto sent = h_.Core().SentEvents();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].text, "settings");
  EXPECT_EQ(sent[1].text, "<ad xmlns=\"yx:ad\"/>");
  EXPECT_EQ(sent[2].wideText, u"signed off \u00e9");
  // A wide text is kept in both forms: the character 00e9 becomes the two UTF-8 bytes c3 a9.
  EXPECT_EQ(sent[2].text, "signed off \xc3\xa9");
  EXPECT_EQ(sent[2].param1, -1);
  EXPECT_FALSE(sent[3].text);
  EXPECT_EQ(hookSaw, 713);
  EXPECT_EQ(h_.Records().OfKind("core.SendEvent").at(3).ToLine(false),
            "core.SendEvent event=713 param1=null param2=0 flag=1");
}

TEST_F(HarnessHostTest, SplitJidLookupMatchesUserAndDomainOnly) {
  h_.Data().AddContact(u"bob@example.com");
  h_.Data().AddContact(u"carol@example.com/desk");
  struct Case {
    const char16_t* user;
    const char16_t* domain;
    const char16_t* found;  // null: no node
  };
  // carol's contact has a resource after the slash and is still found, so that part plays no role
  // in the match, while upper and lower case do.
  const Case cases[] = {
      {u"bob", u"@example.com", u"bob@example.com"},
      {u"carol", u"@example.com", u"carol@example.com/desk"},
      {u"bob", u"example.com", nullptr},  // the domain carries its at sign
      {u"Bob", u"@example.com", nullptr},
      {u"bob", u"@example.org", nullptr},
      {u"", u"", nullptr},
  };
  // A copy is enough for the lookup, which judges the context by its bytes and not by its address;
  // contextIntact below is true for it.
  ContactContext context = *h_.Data().GetContext();
  for (const Case& c : cases) {
    // Zeroed at the start of each row: the copies below bring no terminator, so the zeros already
    // there have to end both texts.
    JidParts parts{};
    std::char_traits<char16_t>::copy(parts.user, c.user,
                                     std::char_traits<char16_t>::length(c.user));
    std::char_traits<char16_t>::copy(parts.domain, c.domain,
                                     std::char_traits<char16_t>::length(c.domain));
    parts.kind = 6;
    MirelUNIT::CMRTree* node = h_.Data().FindNodeBySplitJid(&parts, &context);
    if (c.found == nullptr) {
      EXPECT_EQ(node, nullptr);
    } else {
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->Jid(), c.found);
    }
  }
  // A user part that fills its whole width is read within it, and matches nothing.
  JidParts full{};
  std::fill(std::begin(full.user), std::end(full.user), u'b');
  std::fill(std::begin(full.domain), std::end(full.domain), u'@');
  EXPECT_EQ(h_.Data().FindNodeBySplitJid(&full, &context), nullptr);

  const auto lookups = h_.Data().SplitJidLookups();
  // Lookups that find nothing are recorded too: six rows and the full-width one make seven.
  ASSERT_EQ(lookups.size(), std::size(cases) + 1);
  EXPECT_TRUE(lookups[0].contextIntact);
  EXPECT_EQ(lookups[0].parts.kind, 6);
}

TEST_F(HarnessHostTest, TheContextMustComeBackUnchanged) {
  h_.Data().AddContact(u"bob@example.com/desk");
  ContactContext copy = *h_.Data().GetContext();
  EXPECT_NE(h_.Data().FindNodeByJid(u"bob@example.com/desk", &copy), nullptr);
  EXPECT_EQ(h_.Data().FindNodeByJid(u"bob@example.com", &copy), nullptr) << "exact match only";
  // Flips one bit of one byte, which is already enough for the context to count as changed.
  copy.bytes[389] ^= 1;
  h_.Data().FindNodeByJid(u"bob@example.com/desk", &copy);
  h_.Data().FindNodeByJid(u"bob@example.com/desk", nullptr);
  const auto lookups = h_.Data().JidLookups();
  ASSERT_EQ(lookups.size(), 4u);
  // The lookups are kept in call order: 0 is the exact match, 1 the address without its resource,
  // 2 the changed context and 3 the null one, which counts as not intact.
  EXPECT_TRUE(lookups[0].contextIntact);
  EXPECT_FALSE(lookups[2].contextIntact);
  EXPECT_FALSE(lookups[3].contextIntact);
  EXPECT_EQ(h_.Records().OfKind("data.FindNodeByJid").at(2).Text("context"), "changed");
}

TEST_F(HarnessHostTest, AttributeWritesAreRecordedInOrder) {
  MirelUNIT::CMRTree* node = h_.Data().AddContact(u"bob@example.com/desk");
  MirelUNIT::CMRTree* bare = h_.Data().AddContact(u"dan@example.com", /*withAttribute=*/false);
  // A contact may have no attribute at all, so callers have to be ready for null here.
  EXPECT_EQ(bare->GetAttribute(1, nullptr), nullptr);
  MirelUNIT::CMRAttribute* attribute = node->GetAttribute(1, nullptr);
  ASSERT_NE(attribute, nullptr);
  // Zeroed because the copies below take exactly 20 and 4 characters, without a terminator.
  ResourceInfo info{};
  std::char_traits<char16_t>::copy(info.fullJid, u"bob@example.com/desk", 20);
  std::char_traits<char16_t>::copy(info.label, u"Desk", 4);
  attribute->SetInfo(&info);
  // TextB is written before TextA on purpose of the check below: the lines must follow the calls,
  // not the alphabet.
  attribute->SetTextB(u"B");
  attribute->SetTextA(u"A");

  std::vector<std::string> lines;
  // The prefix picks out the three writes and leaves other "data." records, such as lookups, out
  // of the comparison.
  for (const Record& r : h_.Records().WithPrefix("data.Set")) lines.push_back(r.ToLine(false));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "data.SetInfo node=bob@example.com/desk fullJid=bob@example.com/desk "
                       "label=Desk",
                       "data.SetTextB node=bob@example.com/desk text=B",
                       "data.SetTextA node=bob@example.com/desk text=A",
                   }));
  EXPECT_EQ(attribute->TextA(), u"A");
  EXPECT_EQ(h_.Data().Writes().at(0).info.label[0], u'D');
}

TEST(HarnessRecordTest, TheLineFormReadsBackUnambiguously) {
  struct Case {
    yxharness::Field field;
    const char* shown;
  };
  // A text of letters and address characters such as @ . / : + - _ is printed bare. A space, a
  // quote or a control character forces quotes and escapes, and so does the word null, since a
  // bare null stands for a missing value. UTF-8 bytes are quoted but not escaped.
  const Case cases[] = {
      {F("v", "plain"), "k v=plain"},
      {F("v", "a@b.c/d:e+f-g_h"), "k v=a@b.c/d:e+f-g_h"},
      {F("v", ""), "k v=\"\""},
      {F("v", "two words"), "k v=\"two words\""},
      {F("v", "say \"hi\"\\"), "k v=\"say \\\"hi\\\"\\\\\""},
      {F("v", "line\nbreak\t\x01"), "k v=\"line\\nbreak\\t\\x01\""},
      {F("v", "null"), "k v=\"null\""},  // the text, not a null
      {NullField("v"), "k v=null"},
      {F("v", int64_t{-42}), "k v=-42"},
      {F("v", std::u16string_view(u"\u00e9")), "k v=\"\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    Record record;
    record.kind = "k";
    record.fields = {c.field};
    EXPECT_EQ(record.ToLine(false), c.shown);
  }
  Record timed;
  timed.ms = 12;
  timed.kind = "k";
  // Without an argument, ToLine puts the time in front; passing false, as the table does, leaves
  // it out.
  EXPECT_EQ(timed.ToLine(), "12 k");
}

TEST(HarnessRecordTest, WaitForSeesARecordAddedLaterAndGivesUpAtItsTimeout) {
  yxharness::Timeline timeline;
  timeline.Add("early", {});
  std::thread adder([&] {
    // The delay lets the wait below normally begin before the record exists; should the adder be
    // quicker, the wait finds the record already there.
    std::this_thread::sleep_for(50ms);
    timeline.Add("late", {F("n", int64_t{1})});
  });
  const auto found = timeline.WaitForKind("late");
  // Joined before the ASSERT, because a failed ASSERT returns at once and destroying a thread that
  // is still joinable ends the whole program.
  adder.join();
  ASSERT_TRUE(found);
  // Numbers start at 0: "early" has 0 and "late" has 1, which is why a search from 1 below no
  // longer sees "early".
  EXPECT_EQ(found->seq, 1u);
  EXPECT_EQ(found->Int("n"), 1);
  EXPECT_FALSE(timeline.WaitForKind("early", 0ms, 1)) << "records before `from` do not count";
  EXPECT_FALSE(timeline.WaitForKind("never", 50ms));
  EXPECT_TRUE(timeline.WaitForCount(yxharness::KindIs("late"), 1, 0ms));
  EXPECT_FALSE(timeline.WaitForCount(yxharness::KindIs("late"), 2, 20ms));
}

}  // namespace
