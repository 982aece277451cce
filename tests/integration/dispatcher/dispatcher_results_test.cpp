// The query channel's results as the loaded service routes them: IQ answers and sets with and
// without knowledge-base, advertisement and bind children, the knowledge-base entries as the
// tree holds them afterwards, the host events each stanza raises, and whether the stanza was
// offered to the IQ tasks; settings changes, ACL documents that are no ACL answer, and result
// types nobody handles.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/harness.h"
#include "host/query_info_event.h"
#include "host/yx_property.h"
#include "module_test.h"
#include "node_entries.h"

namespace {

using yxharness::ChannelOp;
using yxharness::Harness;
using yxharness::Record;
using yxharness::SentEvent;

using yxtest::Entries;

// One host event sent through SendEvent, as the tests compare them.
struct Sent {
  int32_t id;
  std::string text;
  // Equality covers both fields, so comparing two vectors of Sent checks number, order, id and
  // text of the events at once; an extra or repeated event fails just as a missing one does.
  bool operator==(const Sent&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Sent.
// A failed comparison then prints, for example, 111:bye now instead of raw bytes.
void PrintTo(const Sent& sent, std::ostream* os) { *os << sent.id << ":" << sent.text; }

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  // The search goes on behind the inserted text, so a replacement that itself contains the pattern
  // is not replaced again: "{id}" replaced by "x{id}" gives "x{id}" and the loop ends. The pattern
  // must not be empty, since an empty one matches at every position and the loop would not stop.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

class DispatcherResultsTest : public yxtest::ModuleTest {
 protected:
  // A request task that waits for its answer, addressed to `to`; its id is the one the channel
  // handed out. Whether it holds a result afterwards tells whether a stanza reached the tasks.
  IYXIQTask* WaitingTask(std::string* id, const char* to = "") {
    IYXIQTask* task = nullptr;
    // EXPECT is used because a fatal ASSERT cannot return from a function with a result. A failed
    // creation comes back as nullptr, which the callers check before they use the task; they also
    // have to call Finish on it.
    EXPECT_EQ(service_->CreateIQTask(&task), 0);
    if (task == nullptr) return nullptr;
    task->SetTo(to);
    const StringMap none;
    task->SetQuery("get", "yx:test", &none, &none);
    EXPECT_EQ(task->Send(), 0);
    // The id is known only after Send, when the channel has recorded the call. The last record is
    // this task's own as long as nothing else sends in between, so look here first if a background
    // sender is ever added to these tests.
    const auto calls = h_.Channel()->Calls();
    *id = calls.empty() ? std::string() : calls.back().assignedId;
    EXPECT_FALSE(id->empty());
    return task;
  }

  // The events sent from position `from` of the host's list on.
  std::vector<Sent> SentFrom(size_t from) {
    // The position is the size of the list noted before the delivery, which leaves out what the
    // setup or earlier cases sent. Events are returned in the order the host recorded them.
    std::vector<Sent> out;
    const std::vector<SentEvent> sent = h_.Core().SentEvents();
    for (size_t i = from; i < sent.size(); ++i) {
      out.push_back({sent[i].eventId, sent[i].text.value_or("<none>")});
    }
    return out;
  }
  // Repeats are kept: firing 127 twice gives {127, 127} and does not equal the expected {127}.
  std::vector<int32_t> FiredFrom(size_t from) {
    std::vector<int32_t> out;
    const auto fired = h_.Core().FiredEvents();
    for (size_t i = from; i < fired.size(); ++i) out.push_back(fired[i].eventId);
    return out;
  }

  // The entries under addons/kbs as UTF-8; nullopt when there is no such node.
  std::optional<Entries> KnowledgeBase() {
    CYXProperty* node = nullptr;
    // A missing node and a node without children are different results here. The empty
    // knowledge-base list expects Entries{}, meaning the node was made, while stanzas that store
    // nothing expect nullopt.
    if (service_->GetPropNode(u"addons/kbs", &node) != 0 || node == nullptr) return std::nullopt;
    return yxtest::EntriesOf(node);
  }
};

// What one stanza does. "{id}" in the stanza stands for the id of a task that waits for an
// answer, so that `offered` shows whether the stanza reached the tasks.
struct StanzaCase {
  const char* what;
  int32_t type;
  std::string stanza;
  // In the table 1 goes with an iq in jabber:client whose type fits the result type, even if no
  // branch acts on it. -1 goes with a stanza that was refused, and those rows expect no event, no
  // node and no offer to the tasks.
  int32_t result;
  std::vector<Sent> sent;           // SendEvent calls, in order
  // False is a check too: the list of fired events must then be empty, not merely free of 127.
  bool fires127;
  std::optional<Entries> kbs;       // the add-on list afterwards; nullopt: no "kbs" node
  bool offered;                     // the waiting task took the stanza
};

// The extra text is placed directly behind the id attribute, so it has to bring its own leading
// space. The "{id}" stays in the result until the test replaces it, because the real id exists
// only once the task has been sent.
std::string Iq(const std::string& type, const std::string& inner, const std::string& extra = "") {
  return "<iq xmlns='jabber:client' type='" + type + "' id='{id}'" + extra + ">" + inner + "</iq>";
}

const std::string kKbs = "<yx xmlns='yx:kbs'><faq>http://kb/faq</faq><news>n1</news></yx>";
const std::string kAd = "<ad xmlns='yx:ad' pos='top'><img>a.png</img></ad>";
// This is kAd as the event carries it: the element is written out anew, so the single quotes of
// the input become double quotes. The comparison is exact, and a change in how elements are
// serialized shows up here.
const std::string kAdText = "<ad xmlns=\"yx:ad\" pos=\"top\"><img>a.png</img></ad>";
const Entries kKbsEntries = {{"faq", "http://kb/faq"}, {"news", "n1"}};

// The rows fix which child wins and who else sees the stanza. In an answer the list beats the
// advertisement, and either one keeps the stanza from the tasks. In a set the advertisement beats
// the sign-off even when it comes second, and the tasks are offered the stanza in any case.
std::vector<StanzaCase> StanzaCases() {
  const Sent ad{130, kAdText};
  // An entry's value is its text only if it has no element child: "a<b/>c" gives "", while two
  // blanks stay two blanks and CDATA counts as text. In the "not XML" row, substr(10) cuts off
  // exactly "<iq xmlns=", so the text starts with a quote instead of a tag.
  return {
      // Answers (type 24).
      {"knowledge-base answer", kResultIqResult, Iq("result", kKbs), 1, {}, true, kKbsEntries,
       false},
      {"knowledge-base list in an error answer", kResultIqResult, Iq("error", kKbs), 1, {}, true,
       kKbsEntries, false},
      {"knowledge-base list and ad: the list alone", kResultIqResult, Iq("result", kAd + kKbs), 1,
       {}, true, kKbsEntries, false},
      {"empty knowledge-base list", kResultIqResult, Iq("result", "<yx xmlns='yx:kbs'/>"), 1, {},
       true, Entries{}, false},
      {"entries: attributes, element children, other namespaces, mixed and empty content",
       kResultIqResult,
       Iq("result",
          "<yx xmlns='yx:kbs'><help url='http://h' lang='en'>Help desk</help>"
          "<nested><x>1</x></nested><o:wiki xmlns:o='urn:other'>W</o:wiki>"
          "<plain xmlns=''>P</plain><mixed>a<b/>c</mixed><empty/><blank>  </blank>"
          "<amp>a&amp;b&lt;c</amp>text between<cdata><![CDATA[<raw>]]></cdata></yx>"),
       1, {}, true,
       Entries{{"help", "Help desk"},
               {"nested", ""},
               {"wiki", "W"},
               {"plain", "P"},
               {"mixed", ""},
               {"empty", ""},
               {"blank", "  "},
               {"amp", "a&b<c"},
               {"cdata", "<raw>"}},
       false},
      {"entry texts in UTF-8", kResultIqResult,
       Iq("result",
          "<yx xmlns='yx:kbs'><\xE5\xB8\xAE>\xE5\x8A\xA9 \xF0\x9F\x98\x80</\xE5\xB8\xAE></yx>"),
       1, {}, true, Entries{{"\xE5\xB8\xAE", "\xE5\x8A\xA9 \xF0\x9F\x98\x80"}}, false},
      {"advertisement answer", kResultIqResult, Iq("result", kAd), 1, {ad}, false, std::nullopt,
       false},
      {"advertisement with other namespaces inside", kResultIqResult,
       Iq("result", "<ad xmlns='yx:ad'><p:x xmlns:p='urn:p' p:k='v'/></ad>"), 1,
       {{130, "<ad xmlns=\"yx:ad\"><x xmlns=\"urn:p\" xmlns:ns1=\"urn:p\" ns1:k=\"v\"/></ad>"}},
       false, std::nullopt, false},
      {"neither child: the waiting task takes it", kResultIqResult,
       Iq("result", "<q xmlns='yx:test'/>"), 1, {}, false, std::nullopt, true},
      {"error answer for the task", kResultIqResult, Iq("error", "<error type='cancel'/>"), 1, {},
       false, std::nullopt, true},
      {"list in another namespace is an ordinary answer", kResultIqResult,
       Iq("result", "<yx xmlns='yx:other'><a>1</a></yx>"), 1, {}, false, std::nullopt, true},
      {"list below the first level is an ordinary answer", kResultIqResult,
       Iq("result", "<q xmlns='yx:test'>" + kKbs + "</q>"), 1, {}, false, std::nullopt, true},
      {"bind element in an answer is an ordinary answer", kResultIqResult,
       Iq("result", "<yx xmlns='yx:bind' act='off' msg='m'/>"), 1, {}, false, std::nullopt, true},
      {"set under type 24", kResultIqResult, Iq("set", kKbs), -1, {}, false, std::nullopt, false},
      {"get under type 24", kResultIqResult, Iq("get", kAd), -1, {}, false, std::nullopt, false},
      {"type in capitals", kResultIqResult, Iq("Result", kKbs), -1, {}, false, std::nullopt, false},
      {"no type", kResultIqResult, "<iq xmlns='jabber:client' id='{id}'>" + kKbs + "</iq>", -1, {},
       false, std::nullopt, false},
      {"iq without namespace", kResultIqResult, "<iq type='result' id='{id}'>" + kKbs + "</iq>", -1,
       {}, false, std::nullopt, false},
      {"root is not an iq", kResultIqResult,
       "<message xmlns='jabber:client' type='result' id='{id}'>" + kKbs + "</message>", -1, {},
       false, std::nullopt, false},
      {"not XML", kResultIqResult, Iq("result", kKbs).substr(10), -1, {}, false, std::nullopt,
       false},
      {"unclosed", kResultIqResult, "<iq xmlns='jabber:client' type='result' id='{id}'>", -1, {},
       false, std::nullopt, false},
      {"empty text", kResultIqResult, "", -1, {}, false, std::nullopt, false},
      // Sets (type 25).
      {"advertisement push, offered to the tasks too", kResultIqSet, Iq("set", kAd), 1, {ad}, false,
       std::nullopt, true},
      {"advertisement and bind: the advertisement alone", kResultIqSet,
       Iq("set", "<yx xmlns='yx:bind' act='off' msg='bye'/>" + kAd), 1, {ad}, false, std::nullopt,
       true},
      {"sign-off with message", kResultIqSet,
       Iq("set", "<yx xmlns='yx:bind' act='off' msg='bye now'/>"), 1, {{111, "bye now"}}, false,
       std::nullopt, true},
      {"sign-off message in UTF-8", kResultIqSet,
       Iq("set", "<yx xmlns='yx:bind' act='off' msg='\xE5\x86\x8D\xE8\xA7\x81'/>"), 1,
       {{111, "\xE5\x86\x8D\xE8\xA7\x81"}}, false, std::nullopt, true},
      {"sign-off without message", kResultIqSet, Iq("set", "<yx xmlns='yx:bind' act='off'/>"), 1,
       {{111, ""}}, false, std::nullopt, true},
      {"act in capitals", kResultIqSet, Iq("set", "<yx xmlns='yx:bind' act='OFF' msg='m'/>"), 1, {},
       false, std::nullopt, true},
      {"act other than off", kResultIqSet, Iq("set", "<yx xmlns='yx:bind' act='on' msg='m'/>"), 1,
       {}, false, std::nullopt, true},
      {"bind without act", kResultIqSet, Iq("set", "<yx xmlns='yx:bind' msg='m'/>"), 1, {}, false,
       std::nullopt, true},
      {"act in a namespace is no act", kResultIqSet,
       Iq("set", "<yx xmlns='yx:bind' xmlns:b='yx:bind' b:act='off'/>"), 1, {}, false,
       std::nullopt, true},
      {"bind in another namespace", kResultIqSet, Iq("set", "<yx xmlns='yx:other' act='off'/>"), 1,
       {}, false, std::nullopt, true},
      {"knowledge-base list in a set is not stored", kResultIqSet, Iq("set", kKbs), 1, {}, false,
       std::nullopt, true},
      {"result under type 25", kResultIqSet, Iq("result", kAd), -1, {}, false, std::nullopt, false},
      {"error under type 25", kResultIqSet, Iq("error", "<yx xmlns='yx:bind' act='off'/>"), -1, {},
       false, std::nullopt, false},
      {"set without namespace", kResultIqSet, "<iq type='set' id='{id}'>" + kAd + "</iq>", -1, {},
       false, std::nullopt, false},
      {"not XML under type 25", kResultIqSet, "<iq xmlns='jabber:client' type='set'", -1, {}, false,
       std::nullopt, false},
  };
}

TEST_F(DispatcherResultsTest, EachStanzaHasItsEffects) {
  for (const StanzaCase& c : StanzaCases()) {
    SCOPED_TRACE(c.what);
    h_.DeliverEvent(100);  // each case starts from an empty tree
    std::string id;
    // Each case gets its own task and id, so a result left by an earlier stanza cannot be mistaken
    // for this one's.
    IYXIQTask* task = WaitingTask(&id);
    ASSERT_NE(task, nullptr);
    // Both counts are taken after the tree was emptied and the task sent, so events raised by
    // these two steps are not charged to the stanza.
    const size_t sentBefore = h_.Core().SentEvents().size();
    const size_t firedBefore = h_.Core().FiredEvents().size();

    EXPECT_EQ(h_.Channel()->DeliverTextAndWait(c.type, ReplaceAll(c.stanza, "{id}", id)),
              c.result);
    EXPECT_EQ(SentFrom(sentBefore), c.sent);
    EXPECT_EQ(FiredFrom(firedBefore),
              c.fires127 ? std::vector<int32_t>{127} : std::vector<int32_t>{});
    EXPECT_EQ(KnowledgeBase(), c.kbs);
    // This has to be read before Finish, which gives the task up. The loop finishes each task
    // itself so that none is still waiting when the next case starts.
    EXPECT_EQ(task->HasResult(), c.offered);
    task->Finish();
  }
}

TEST_F(DispatcherResultsTest, SentEventsCarryTheirFixedParameters) {
  const size_t before = h_.Core().SentEvents().size();
  // The ids x, y and z belong to no task that this test created; the events must be raised without
  // anybody waiting for the stanza.
  h_.Channel()->DeliverTextAndWait(kResultIqResult, ReplaceAll(Iq("result", kAd), "{id}", "x"));
  h_.Channel()->DeliverTextAndWait(kResultIqSet,
                                   ReplaceAll(Iq("set", "<yx xmlns='yx:bind' act='off'/>"),
                                              "{id}", "y"));
  const std::vector<SentEvent> sent = h_.Core().SentEvents();
  // Fatal on purpose: the lines below index the list at before and before + 1.
  ASSERT_EQ(sent.size(), before + 2);
  EXPECT_EQ(sent[before].eventId, 130);
  // The value itself is not fixed, so only its being set is checked, as for param2 of event 111
  // below. What the event says is compared through its text in the table test.
  EXPECT_NE(sent[before].param1, 0);
  EXPECT_EQ(sent[before].param2, 0);
  EXPECT_EQ(sent[before].flag, 1);
  EXPECT_EQ(sent[before + 1].eventId, 111);
  EXPECT_EQ(sent[before + 1].param1, -1);
  EXPECT_NE(sent[before + 1].param2, 0);
  EXPECT_EQ(sent[before + 1].flag, 1);
  // A sign-off without msg still carries a text, the empty one.
  EXPECT_EQ(sent[before + 1].wideText, std::u16string());
  // 127 is fired with zeros, after the list is in the tree.
  const size_t fired = h_.Core().FiredEvents().size();
  h_.Channel()->DeliverTextAndWait(kResultIqResult, ReplaceAll(Iq("result", kKbs), "{id}", "z"));
  const auto events = h_.Core().FiredEvents();
  ASSERT_EQ(events.size(), fired + 1);
  EXPECT_EQ(events[fired].eventId, 127);
  EXPECT_EQ(events[fired].param1, 0);
  EXPECT_EQ(events[fired].param2, 0);
  EXPECT_EQ(events[fired].param3, 0);
}

// Each answer is the list: it replaces the one before, so the list holds at most one answer,
// whatever the server sends. A name given twice in one answer keeps its first place and takes
// its last value.
TEST_F(DispatcherResultsTest, EachListReplacesTheOneBeforeAndANameGivenTwiceTakesItsLastValue) {
  const struct Step {
    std::string list;
    Entries after;
  } steps[] = {
      {"<a>1</a><b>2</b>", {{"a", "1"}, {"b", "2"}}},
      {"<a>1</a><b>2</b>", {{"a", "1"}, {"b", "2"}}},  // the same list again: the same
      {"<b>3</b><c>4</c>", {{"b", "3"}, {"c", "4"}}},
      {"", {}},
      {"<a/><a>5</a><b>6</b><a>7</a>", {{"a", "7"}, {"b", "6"}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.list);
    const std::string stanza = ReplaceAll(
        Iq("result", "<yx xmlns='yx:kbs'>" + step.list + "</yx>"), "{id}", "kb");
    EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult, stanza), 1);
    EXPECT_EQ(KnowledgeBase(), step.after);
  }
  // Answers that each name their entries anew keep the last list alone. (The lists read above
  // were handed out: the store is emptied first, so that no answer waits for a place to retire
  // one in.)
  h_.DeliverEvent(100);
  for (int answer = 0; answer < 30; ++answer) {
    std::string list;
    for (int i = 0; i < 20; ++i) {
      const std::string name = "k" + std::to_string(answer) + "_" + std::to_string(i);
      list += "<" + name + ">v</" + name + ">";
    }
    h_.Channel()->DeliverText(kResultIqResult,
                              ReplaceAll(Iq("result", "<yx xmlns='yx:kbs'>" + list + "</yx>"),
                                         "{id}", "kb"));
  }
  ASSERT_TRUE(h_.Channel()->WaitIdle());
  const std::optional<Entries> kept = KnowledgeBase();
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(kept->size(), 20u);
  EXPECT_EQ(kept->front().first, "k29_0");
  // The list lives beside the loaded data and goes with the tree.
  h_.DeliverEvent(100);
  EXPECT_EQ(KnowledgeBase(), std::nullopt);
}

TEST_F(DispatcherResultsTest, NullPayloadsAreNotUsed) {
  for (const int32_t type : {kResultIqResult, kResultIqSet}) {
    SCOPED_TRACE(type);
    const auto id = h_.Channel()->DeliverBytes(type, {});
    EXPECT_EQ(h_.Channel()->Wait(id), -1);
  }
  // The whole lists are checked without a starting position, so this also requires that nothing
  // was raised before the deliveries.
  EXPECT_TRUE(h_.Core().SentEvents().empty());
  EXPECT_TRUE(h_.Core().FiredEvents().empty());
}

TEST_F(DispatcherResultsTest, SettingsAreClearedThenTheVeryPayloadIsPassedOn) {
  // The arrays are static because their addresses leave the lambda and must stay valid until the
  // deliveries are done. The first holds a byte that is not valid UTF-8, so any attempt to decode
  // the payload on the way would be noticed.
  const std::vector<char*> payloads = [] {
    static char text[] = "whatever \xFF the host sent";
    static char empty[] = "";
    return std::vector<char*>{text, empty, nullptr};
  }();
  for (char* payload : payloads) {
    SCOPED_TRACE(payload ? payload : "null");
    const uint64_t from = h_.Records().Size();
    const size_t before = h_.Core().SentEvents().size();
    const auto id = h_.Channel()->DeliverPointer(kResultSyncSettings, std::nullopt, payload);
    EXPECT_EQ(h_.Channel()->Wait(id), 0);
    const auto sent = h_.Core().SentEvents();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent[before].eventId, 713);
    // The address is compared, not the text: a copy with equal content would fail, and null has to
    // arrive as null.
    EXPECT_EQ(sent[before].param1, reinterpret_cast<intptr_t>(payload));
    EXPECT_EQ(sent[before].param2, 0);
    EXPECT_EQ(sent[before].flag, 1);
    std::vector<std::string> order;
    // Other records may lie in between and are skipped. The exact comparison below then proves
    // that each of the two calls happened once, the clearing first.
    for (const Record& r : h_.Records().Since(from)) {
      if (r.kind == "hostlib.ClearSyncSettings" || r.kind == "core.SendEvent") {
        order.push_back(r.kind);
      }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"hostlib.ClearSyncSettings", "core.SendEvent"}));
  }
}

TEST_F(DispatcherResultsTest, UnknownResultTypesAreIgnored) {
  std::string id;
  IYXIQTask* task = WaitingTask(&id);
  ASSERT_NE(task, nullptr);
  // The stanza would have an effect on every IQ route: it holds a list, an advertisement and the
  // id of a waiting task. If one of the types below were routed by mistake, a record, a node or a
  // result would show it.
  const std::string stanza = ReplaceAll(Iq("result", kKbs + kAd), "{id}", id);
  const uint64_t from = h_.Records().Size();
  // 23 and 26 are the direct neighbours of the handled types 24 and 25, and -24 catches a lost
  // sign.
  for (const int32_t type : {0, 1, 2, 4, 7, 9, 21, 23, 26, 127, -1, -24}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(h_.Channel()->DeliverTextAndWait(type, stanza), 0);
  }
  // Also with a payload that is not text at all.
  static int notText = 0x7F7F7F7F;
  EXPECT_EQ(h_.Channel()->Wait(h_.Channel()->DeliverPointer(99, std::nullopt, &notText)), 0);
  for (const Record& r : h_.Records().Since(from)) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The channel's own records of the deliveries are the only ones allowed.
    EXPECT_TRUE(r.kind.rfind("channel.", 0) == 0) << r.ToLine();
  }
  EXPECT_FALSE(task->HasResult());
  EXPECT_EQ(KnowledgeBase(), std::nullopt);
  task->Finish();
}

// A document that is not an ACL answer: the log line alone; no refresh, nothing saved.
TEST_F(DispatcherResultsTest, AclDocumentWithAnotherTopElementOnlyLogs) {
  const uint64_t from = h_.Records().Size();
  // The three documents miss the expected top element in different ways: another name, the right
  // name in capitals, and the right name one level too deep.
  for (const char* doc : {"<acl><corp><sn>1</sn></corp></acl>", "<YX><corp/></YX>",
                          "<r><yx><corp/></yx></r>"}) {
    SCOPED_TRACE(doc);
    EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultAclDocument, doc), 0);
  }
  // Counting has to wait until here, because a refresh runs on its own thread and could still add
  // its records after the deliveries have returned.
  h_.Shutdown();  // joins every refresh thread there is
  std::vector<std::string> lines;
  for (const Record& r : h_.Records().OfKind("log", from)) {
    lines.push_back(r.Text("source") + " " + r.Text("line"));
  }
  EXPECT_EQ(lines, std::vector<std::string>(3, "WriteLogFormat yx:acl"));
  EXPECT_EQ(h_.Records().CountKind("hostlib.ACLUpdateEventNotify", from), 0u);
  EXPECT_EQ(h_.Records().CountKind("core.FireEvent", from), 0u);
}

// Lists arrive on the channel's thread while host threads read the tree, empty it and refresh
// it: every write happens under the store's lock, so the sanitizers see no race and the last
// list is whole.
TEST_F(DispatcherResultsTest, ListsStoredWhileTheTreeIsReadAndEmptied) {
  // This goes in before the threads start, so that the reader below finds the zero lifetime and
  // keeps causing reloads.
  ASSERT_EQ(h_.Channel()->DeliverTextAndWait(
                kResultAclDocument,
                "<yx xmlns='yx:acl'><acl><interval_time>0</interval_time></acl></yx>"),
            0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> hosts;
  hosts.emplace_back([&] {
    // Each round yields, so the deliveries progress where threads take turns on one core
    // (valgrind schedules so).
    while (!stop.load()) {
      h_.DeliverEvent(100);
      std::this_thread::yield();
    }
  });
  hosts.emplace_back([&] {
    char16_t buffer[32];
    while (!stop.load()) {
      // With null for the node, the call only looks the path up. The thread keeps no node pointer
      // that the other thread's emptying could invalidate.
      service_->GetPropNode(u"addons/kbs", nullptr);
      service_->GetAclValue(0, u"interval_time", buffer, 32);  // reloads: the lifetime is 0
      std::this_thread::yield();
    }
  });
  std::vector<yxharness::DeliveryId> ids;
  // The deliveries are queued without waiting, to keep the channel busy against both threads.
  // Round 7 sends <k7>7</k7><last>7</last>: one name of its own and one that each list replaces.
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    ids.push_back(h_.Channel()->DeliverText(
        kResultIqResult, "<iq xmlns='jabber:client' type='result'><yx xmlns='yx:kbs'><k" + n + ">" +
                             n + "</k" + n + "><last>" + n + "</last></yx></iq>"));
  }
  // No ASSERT may stand between the start of the threads and their join: an early return would
  // destroy joinable threads, which terminates the program.
  for (const auto id : ids) EXPECT_EQ(h_.Channel()->Wait(id), 1);
  stop.store(true);
  for (std::thread& t : hosts) t.join();
  size_t fired127 = 0;
  // Other events may be fired meanwhile, so only 127 is counted. Each of the 200 lists must
  // announce itself; they are not merged.
  for (const auto& e : h_.Core().FiredEvents()) fired127 += e.eventId == 127 ? 1 : 0;
  EXPECT_EQ(fired127, 200u);

  const std::string last = "<iq xmlns='jabber:client' type='result'><yx xmlns='yx:kbs'>"
                           "<a>1</a><b>2</b></yx></iq>";
  // The host threads have ended, so nothing empties the tree after this. Any k entry left over
  // from the 200 lists would break the exact comparison below.
  h_.DeliverEvent(100);
  EXPECT_EQ(h_.Channel()->DeliverTextAndWait(kResultIqResult, last), 1);
  EXPECT_EQ(KnowledgeBase(), (Entries{{"a", "1"}, {"b", "2"}}));
}

}  // namespace
