// Hostile and broken input through the loaded module, each with the clean outcome the host may
// rely on: documents that try to expand entities, nest without end or exceed every size; bytes
// that are not UTF-8 or not in the code page; null pointers and impossible buffer sizes at every
// operation; very long JIDs; resource answers whose count lies or whose chain is very long or
// comes back on itself. Nothing crashes, nothing hangs, nothing is written where it must not be,
// and what a refused input would have changed stays as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "host/resource_answer.h"
#include "host/yx_property.h"
#include "platform/code_page.h"
#include "module_test.h"

namespace {

using namespace std::chrono_literals;
using yxharness::Record;
using yxharness::ResourceItem;

constexpr char16_t kSentinel = 0x7777;
constexpr char kAcl[] =
    "<yx><acl><interval_time>86400</interval_time><chat>1</chat></acl>"
    "<corp><sn>7</sn><name>corp</name></corp></yx>";

// A caller's buffer with room behind the part the module may write.
struct Buffer {
  Buffer() { std::fill(std::begin(units), std::end(units), kSentinel); }
  std::u16string Text() const {
    return std::u16string(units, std::find(std::begin(units), std::end(units), u'\0'));
  }
  bool Untouched() const {
    return std::all_of(std::begin(units), std::end(units), [](char16_t u) { return u == kSentinel; });
  }
  bool TailIntact() const {
    return std::all_of(units + kResourceBufferUnits, std::end(units),
                       [](char16_t u) { return u == kSentinel; });
  }
  char16_t units[kResourceBufferUnits + 64];
};

std::string Repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::u16string Repeat16(std::u16string_view piece, size_t times) {
  std::u16string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string Iq(std::string_view type, std::string_view id, std::string_view inner) {
  return "<iq xmlns='jabber:client' type='" + std::string(type) + "' id='" + std::string(id) +
         "'>" + std::string(inner) + "</iq>";
}

// Ten levels of entities, each ten of the one below: a billion "lol"s if expanded.
std::string EntityBomb(std::string_view root) {
  std::string doc = "<?xml version='1.0'?><!DOCTYPE " + std::string(root) +
                    " [<!ENTITY l0 'lol'>";
  for (int i = 1; i <= 10; ++i) {
    doc += "<!ENTITY l" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) doc += "&l" + std::to_string(i - 1) + ";";
    doc += "'>";
  }
  return doc + "]>";
}

std::string Nested(size_t depth) { return Repeat("<a>", depth) + Repeat("</a>", depth); }

class BadInputTest : public yxtest::ModuleTest {
 protected:
  void SetUp() override {
    savedCodePage_ = yxplatform::AnsiCodePage();
    ModuleTest::SetUp();
    if (HasFatalFailure()) return;
    // A good document first, so that a refused one can be seen to leave it in place.
    ASSERT_EQ(Deliver(8, kAcl), 0);
    ASSERT_TRUE(h_.Records().WaitForKind("hostlib.ACLUpdateEventNotify"));
  }

  void TearDown() override {
    ModuleTest::TearDown();
    yxplatform::SetAnsiCodePage(savedCodePage_.c_str());
  }

  std::optional<int32_t> Deliver(int32_t type, std::string_view payload,
                                 std::optional<std::string> text = std::nullopt) {
    // Generous: under valgrind a document of many megabytes takes minutes to parse.
    return h_.Channel()->DeliverTextAndWait(type, payload, std::move(text), 180s);
  }

  std::u16string Corp(const char16_t* key) {
    char16_t buffer[64] = {};
    return service_->GetCorpValue(0, key, buffer, 64) >= 0 ? std::u16string(buffer) : u"<none>";
  }

  size_t Kind(std::string_view kind, uint64_t from) { return h_.Records().CountKind(kind, from); }

  // Waits until every refresh the module started has reported, then a little longer for one
  // that should not have started at all.
  size_t RefreshesSince(uint64_t from) {
    h_.Records().WaitForKind("no.such.record", 200ms, from);
    return Kind("hostlib.ACLUpdateEventNotify", from);
  }

  // A lookup of `jid` on its own thread, waiting until the module has sent its request.
  struct Lookup {
    std::thread thread;
    int32_t result = 99;
    Buffer out;
  };
  std::unique_ptr<Lookup> StartLookup(std::u16string jid) {
    auto lookup = std::make_unique<Lookup>();
    const uint64_t from = h_.Records().Size();
    Lookup* raw = lookup.get();
    IYXProp* service = service_;
    raw->thread = std::thread([raw, service, jid] {
      raw->result = service->LookupResource(jid.c_str(), raw->out.units);
    });
    EXPECT_TRUE(h_.Records().WaitForKind("net.Send", 10s, from));
    return lookup;
  }

  std::string savedCodePage_;
};

// Documents that an attacker shapes to exhaust the parser or the host. Each is refused as a
// whole: the result says so, no refresh starts, no event is sent, no task takes it, and the
// stored values stay those of the good document.
TEST_F(BadInputTest, HostileDocumentsAreRefusedAndChangeNothing) {
  IYXIQTask* task = nullptr;
  ASSERT_EQ(service_->CreateIQTask(&task), 0);
  const StringMap none;
  task->SetQuery("get", "yx:test", &none, &none);
  ASSERT_EQ(task->Send(), 0);
  const std::string id = h_.Channel()->Calls().back().assignedId;
  ASSERT_FALSE(id.empty());

  const std::string kbs = "<yx xmlns='yx:kbs'><kb>x</kb></yx>";
  struct Case {
    const char* name;
    int32_t type;
    std::string payload;
    int32_t result;
  };
  const Case cases[] = {
      {"entity expansion, ACL", 8, EntityBomb("yx") + "<yx><corp><sn>&l10;</sn></corp></yx>", 0},
      {"entity expansion, answer", 24, EntityBomb("iq") + Iq("result", id, "&l10;"), -1},
      {"entity expansion, push", 25, EntityBomb("iq") + Iq("set", id, "&l10;"), -1},
      {"external entity, ACL", 8,
       "<!DOCTYPE yx [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><yx><corp><sn>&e;</sn></corp></yx>",
       0},
      {"nested 100000 deep, ACL", 8, "<yx><corp><sn>9</sn></corp>" + Nested(100000) + "</yx>", 0},
      {"nested 100000 deep, answer", 24, Iq("result", id, Nested(100000)), -1},
      {"nested 100000 deep, knowledge base", 24,
       Iq("result", id, "<yx xmlns='yx:kbs'>" + Nested(100000) + "</yx>"), -1},
      {"nested 100000 deep, push", 25, Iq("set", id, Nested(100000)), -1},
      {"unclosed 100000 deep, answer", 24, Repeat("<iq xmlns='jabber:client'>", 100000), -1},
      {"invalid UTF-8, answer", 24, Iq("result", id, "<yx xmlns='yx:kbs'><kb>\xff\xfe</kb></yx>"),
       -1},
      {"invalid UTF-8 in a name, answer", 24, Iq("result", id, "<k\xc3\x28/>" + kbs), -1},
      {"over 16 MB, answer", 24, Iq("result", id, kbs + std::string(17u << 20, 'x')), -1},
      {"over 16 MB, ACL", 8, "<yx><corp><sn>9</sn></corp>" + std::string(17u << 20, ' ') + "</yx>",
       0},
      {"two roots, answer", 24, Iq("result", id, kbs) + Iq("result", id, kbs), -1},
      {"declared Latin-1 with a Latin-1 byte, answer", 24,
       "<?xml version='1.0' encoding='ISO-8859-1'?>" + Iq("result", id, "<q>\xe9</q>"), -1},
      {"declared Latin-1 with a Latin-1 byte, knowledge base", 24,
       "<?xml version='1.0' encoding='ISO-8859-1'?>" +
           Iq("result", id, "<yx xmlns='yx:kbs'><kb>\xe9</kb></yx>"),
       -1},
      {"a million empty elements, answer", 24, Iq("result", id, Repeat("<e/>", 1000000)), -1},
      {"a million empty elements, push", 25, Iq("set", id, Repeat("<e/>", 1000000)), -1},
      {"a million empty elements, ACL", 8,
       "<yx><corp><sn>9</sn></corp><acl>" + Repeat("<e/>", 1000000) + "</acl></yx>", 0},
      {"300,000 short values, ACL", 8,
       "<yx><corp><sn>9</sn></corp><acl>" + Repeat("<v>value</v>", 300000) + "</acl></yx>", 0},
      {"empty, answer", 24, "", -1},
      {"empty, ACL", 8, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t from = h_.Records().Size();
    EXPECT_EQ(Deliver(c.type, c.payload), c.result);
    EXPECT_EQ(RefreshesSince(from), 0u);
    EXPECT_EQ(Kind("core.SendEvent", from) + Kind("core.FireEvent", from), 0u);
    EXPECT_FALSE(task->HasResult());
    EXPECT_EQ(Corp(u"sn"), u"7");
  }
  task->Finish();
}

// The channel's stanzas are read as one stream. Each refused stanza below carries the id of a
// waiting task, which must not take it; the stanza after it, a good answer, must reach the task
// whole, however the refused one broke off (in the middle of a tag, inside the root, after it,
// or closing the stream itself).
TEST_F(BadInputTest, AfterEveryRefusedStanzaTheNextAnswerIsTakenWhole) {
  struct Case {
    const char* name;
    int32_t type;
    // The refused stanza for a task of id `id`.
    std::function<std::string(const std::string& id)> stanza;
  };
  const Case cases[] = {
      {"not well-formed", 24, [](const std::string& id) { return Iq("result", id, "<a></b>"); }},
      {"incomplete: the root left open", 24,
       [](const std::string& id) {
         const std::string whole = Iq("result", id, "<a/>");
         return whole.substr(0, whole.size() - std::string_view("</iq>").size());
       }},
      {"incomplete: in the middle of its last tag", 24,
       [](const std::string& id) {
         const std::string whole = Iq("result", id, "<a/>");
         return whole.substr(0, whole.size() - 1);
       }},
      {"incomplete: in the middle of an attribute", 25,
       [](const std::string& id) {
         return "<iq xmlns='jabber:client' type='set' id='" + id + "' from='exam";
       }},
      {"nested too deep", 24, [](const std::string& id) { return Iq("result", id, Nested(300)); }},
      {"too many elements", 25,
       [](const std::string& id) { return Iq("set", id, Repeat("<e/>", 300000)); }},
      {"over 16 MB", 24,
       [](const std::string& id) { return Iq("result", id, std::string(17u << 20, 'x')); }},
      {"a DOCTYPE first", 24,
       [](const std::string& id) { return "<!DOCTYPE iq>" + Iq("result", id, "<a/>"); }},
      {"a DOCTYPE inside", 24,
       [](const std::string& id) { return Iq("result", id, "<!DOCTYPE a>"); }},
      {"another encoding, and a byte of it", 24,
       [](const std::string& id) {
         return "<?xml version='1.0' encoding='ISO-8859-1'?>" + Iq("result", id, "<q>\xe9</q>");
       }},
      {"text after the root", 24, [](const std::string& id) { return Iq("result", id, "") + "x"; }},
      {"the start of a tag after the root", 24,
       [](const std::string& id) { return Iq("result", id, "") + "<iq"; }},
      {"a second root", 25,
       [](const std::string& id) { return Iq("set", id, "") + Iq("set", id, ""); }},
      {"an end tag that would close the stream", 24,
       [](const std::string& id) { return Iq("result", id, "") + "</stanzas>"; }},
      {"an end tag alone", 24, [](const std::string&) { return std::string("</stanzas>"); }},
      {"a prefix that only an earlier stanza declared", 24,
       [](const std::string& id) { return Iq("result", id, "<p:q/>"); }},
  };
  // Declares the prefix the last case uses; no task has its id.
  ASSERT_EQ(Deliver(24, "<iq xmlns='jabber:client' xmlns:p='u' type='result' id='nobody'>"
                        "<p:q/></iq>"),
            -1);
  const StringMap none;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IYXIQTask* task = nullptr;
    ASSERT_EQ(service_->CreateIQTask(&task), 0);
    task->SetQuery("get", "yx:test", &none, &none);
    ASSERT_EQ(task->Send(), 0);
    const std::string id = h_.Channel()->Calls().back().assignedId;
    EXPECT_EQ(Deliver(c.type, c.stanza(id)), -1);
    EXPECT_FALSE(task->HasResult());
    const std::string answer = Iq("result", id, "<q xmlns='yx:test'>ok &amp; whole</q>");
    EXPECT_EQ(Deliver(24, answer), 1);
    std::string result;
    ASSERT_EQ(task->GetResult(&result), 0);
    EXPECT_EQ(result, answer);
    task->Finish();
  }
}

// An answer declaring another encoding is read as the UTF-8 the channel hands: its text arrives
// as written.
TEST_F(BadInputTest, DeclaredEncodingsAreReadAsUtf8) {
  const uint64_t from = h_.Records().Size();
  EXPECT_EQ(Deliver(24, "<?xml version='1.0' encoding='ISO-8859-1'?>" +
                            Iq("result", "kb", "<yx xmlns='yx:kbs'><kb>\xc3\xa9</kb></yx>")),
            1);
  EXPECT_EQ(h_.Records().CountKind("core.FireEvent", from), 1u);
  CYXProperty* kbs = nullptr;
  ASSERT_EQ(service_->GetPropNode(u"addons/kbs", &kbs), 0);
  std::u16string stored;
  ASSERT_TRUE(kbs->FindSubStrValue(u"kb", stored));
  EXPECT_EQ(stored, u"\u00e9");
}

// An answer as dense as the largest real documents (sixty thousand short values) is taken whole.
TEST_F(BadInputTest, AnAnswerOfSixtyThousandValuesIsTaken) {
  std::string entries;
  for (int i = 0; i < 60000; ++i) {
    const std::string name = "kb" + std::to_string(i);
    entries += "<" + name + ">1</" + name + ">";
  }
  EXPECT_EQ(Deliver(24, Iq("result", "kb", "<yx xmlns='yx:kbs'>" + entries + "</yx>")), 1);
  CYXProperty* kbs = nullptr;
  ASSERT_EQ(service_->GetPropNode(u"addons/kbs", &kbs), 0);
  EXPECT_EQ(kbs->StrValueCount(), 60000u);
}

// Large but acceptable inputs are taken whole: a 10 MB answer reaches its task byte for byte, a
// 10 MB ACL document is loaded, a 10 MB knowledge-base entry is stored.
TEST_F(BadInputTest, TenMegabyteStanzasAreTakenWhole) {
  const std::string big(10u << 20, 'b');

  IYXIQTask* task = nullptr;
  ASSERT_EQ(service_->CreateIQTask(&task), 0);
  const StringMap none;
  task->SetQuery("get", "yx:test", &none, &none);
  ASSERT_EQ(task->Send(), 0);
  const std::string answer =
      Iq("result", h_.Channel()->Calls().back().assignedId, "<q>" + big + "</q>");
  EXPECT_EQ(Deliver(24, answer), 1);
  std::string result;
  ASSERT_EQ(task->GetResult(&result), 0);
  EXPECT_EQ(result, answer);
  task->Finish();

  uint64_t from = h_.Records().Size();
  EXPECT_EQ(Deliver(8, "<yx><acl><big>" + big + "</big></acl><corp><sn>8</sn></corp></yx>"), 0);
  ASSERT_TRUE(h_.Records().WaitForKind("hostlib.ACLUpdateEventNotify", 180s, from));
  EXPECT_EQ(Corp(u"sn"), u"8");
  std::vector<char16_t> value(big.size() + 1, kSentinel);
  EXPECT_EQ(service_->GetAclValue(0, u"big", value.data(), static_cast<int32_t>(value.size())),
            static_cast<int32_t>(big.size()));
  EXPECT_EQ(value[0], u'b');
  EXPECT_EQ(value[big.size()], u'\0');

  from = h_.Records().Size();
  EXPECT_EQ(Deliver(24, Iq("result", "kb", "<yx xmlns='yx:kbs'><kb>" + big + "</kb></yx>")), 1);
  EXPECT_EQ(h_.Records().CountKind("core.FireEvent", from), 1u);
  CYXProperty* kbs = nullptr;
  ASSERT_EQ(service_->GetPropNode(u"addons/kbs", &kbs), 0);
  std::u16string stored;
  ASSERT_TRUE(kbs->FindSubStrValue(u"kb", stored));
  EXPECT_EQ(stored.size(), big.size());
}

// Bytes that are not UTF-8, or not in the code page, become replacement characters where the
// module converts them, and make a document refused where the XML parser sees them.
TEST_F(BadInputTest, InvalidBytesBecomeReplacementCharacters) {
  uint64_t from = h_.Records().Size();
  EXPECT_EQ(Deliver(8, "<yx><corp><sn>9</sn><name>a\xff" "b\xc3(</name></corp></yx>"), 0);
  ASSERT_TRUE(h_.Records().WaitForKind("hostlib.ACLUpdateEventNotify", 180s, from));
  EXPECT_EQ(Corp(u"name"), u"a\uFFFDb\uFFFD(");

  // Wide texts with lone surrogates are keys like any other.
  char16_t buffer[8];
  EXPECT_EQ(service_->GetCorpValue(0, u"\xD800", buffer, 8), -10);
  EXPECT_EQ(service_->GetAclValue(0, u"a\xDC00", buffer, 8), -10);
  CYXProperty* node = nullptr;
  EXPECT_EQ(service_->GetPropNode(u"\xDFFF/kbs", &node), -1);

  // A resource answer in CP936 with a lead byte cut off and a byte the code page lacks.
  ASSERT_TRUE(yxplatform::SetAnsiCodePage("CP936"));
  h_.Server().IgnoreResourceRequests();
  h_.Data().AddContact(u"bob@example.com/\u684C\uFFFD");
  std::unique_ptr<Lookup> lookup = StartLookup(u"bob@example.com");
  from = h_.Records().Size();
  h_.Channel()->DeliverResourceAnswer(
      "bob@example.com\x81", {ResourceItem{"bob@example.com/\xd7\xc0\x81", "l\xff", "\xff", "\x80"}});
  lookup->thread.join();
  // The answer's text names another contact (its last byte became a replacement character), so
  // the waiting lookup is not woken by it.
  EXPECT_EQ(lookup->result, -1);
  const std::vector<yxharness::AttributeWrite> writes = h_.Data().Writes();
  ASSERT_FALSE(writes.empty());

  lookup = StartLookup(u"bob@example.com");
  h_.Channel()->DeliverResourceAnswer("bob@example.com",
                                      {ResourceItem{"bob@example.com/\xd7\xc0\x81", "", "", ""}});
  lookup->thread.join();
  EXPECT_EQ(lookup->result, 0);
  EXPECT_EQ(lookup->out.Text(), u"\u684C\uFFFD");
}

// Every operation that takes a text or an output, given a null pointer there, returns its failure
// value, writes nothing and asks nothing of the host or the server.
TEST_F(BadInputTest, NullPointersGetTheFailureValueAndTouchNothing) {
  Buffer out;
  std::string token = "untouched";
  const std::string anyToken = "t";
  CYXProperty sentinel(ePropertyNode, u"sentinel");
  CYXProperty* node = &sentinel;
  struct Case {
    const char* name;
    std::function<int32_t(IYXProp*)> call;
    int32_t result;
  };
  const Case cases[] = {
      {"GetContactResource jid", [&](IYXProp* s) { return s->GetContactResource(nullptr, out.units); }, -1},
      {"GetContactResource out", [&](IYXProp* s) { return s->GetContactResource(u"bob@example.com", nullptr); }, -1},
      {"LookupResource jid", [&](IYXProp* s) { return s->LookupResource(nullptr, out.units); }, -1},
      {"LookupResource out", [&](IYXProp* s) { return s->LookupResource(u"bob@example.com", nullptr); }, -1},
      {"GetAclValue key", [&](IYXProp* s) { return s->GetAclValue(0, nullptr, out.units, 8); }, -10},
      {"GetAclValue buffer", [&](IYXProp* s) { return s->GetAclValue(0, u"chat", nullptr, 8); }, -1},
      {"GetCorpValue key", [&](IYXProp* s) { return s->GetCorpValue(0, nullptr, out.units, 8); }, -10},
      {"GetCorpValue buffer", [&](IYXProp* s) { return s->GetCorpValue(0, u"sn", nullptr, 8); }, -1},
      {"GetPropNode path", [&](IYXProp* s) { return s->GetPropNode(nullptr, &node); }, -1},
      {"GetPropList path", [&](IYXProp* s) { return s->GetPropList(nullptr, &node); }, -1},
      {"IssueAccessToken user", [&](IYXProp* s) { return s->IssueAccessToken(nullptr, "h", &token); }, -1},
      {"IssueAccessToken holder", [&](IYXProp* s) { return s->IssueAccessToken("u", nullptr, &token); }, -1},
      {"IssueAccessToken token", [&](IYXProp* s) { return s->IssueAccessToken("u", "h", nullptr); }, -1},
      {"CheckAccessToken user", [&](IYXProp* s) { return s->CheckAccessToken(nullptr, "h", &anyToken); }, -4},
  };
  const uint64_t from = h_.Records().Size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(service_), c.result);
  }
  EXPECT_TRUE(out.Untouched());
  EXPECT_EQ(token, "untouched");
  EXPECT_EQ(node, &sentinel);
  // Nothing went to the host's network or contact tree, nor to the channel.
  EXPECT_EQ(h_.Records().Count([](const Record& r) {
              return r.kind.starts_with("net.") || r.kind.starts_with("data.") ||
                     r.kind.starts_with("channel.Send");
            }, from),
            0u);

  // A user who was never issued a token is unknown whatever else is null; for a known one a
  // null token is a wrong token and a null holder is not on the list.
  EXPECT_EQ(service_->CheckAccessToken("nobody", nullptr, nullptr), -4);
  ASSERT_EQ(service_->IssueAccessToken("u", "h", &token), 0);
  EXPECT_EQ(service_->CheckAccessToken("u", "h", nullptr), -1);
  EXPECT_EQ(service_->CheckAccessToken("u", nullptr, &token), -3);
  EXPECT_EQ(service_->RevokeAccessToken(nullptr, "h"), 0);
  EXPECT_EQ(service_->RevokeAccessToken("u", nullptr), 0);
  EXPECT_EQ(service_->CheckAccessToken("u", "h", &token), 0);  // neither revoke touched it
  // CreateIQTask without an output still makes its task; the task is deleted at shutdown.
  EXPECT_EQ(service_->CreateIQTask(nullptr), 0);
}

TEST_F(BadInputTest, NullTextsOfAnIqTaskAreRefusedOrReadAsEmpty) {
  IYXIQTask* task = nullptr;
  ASSERT_EQ(service_->CreateIQTask(&task), 0);
  std::string result = "untouched";
  EXPECT_EQ(task->GetResult(nullptr), -1);
  EXPECT_EQ(task->GetResult(&result), -1);
  EXPECT_EQ(result, "untouched");
  task->SetListener(nullptr);
  task->SetTo(nullptr);
  EXPECT_EQ(task->SetQuery(nullptr, nullptr, nullptr, nullptr), 0);
  const uint64_t from = h_.Records().Size();
  EXPECT_EQ(task->Send(), 0);
  const std::vector<Record> sends = h_.Records().OfKind("channel.SendQuery", from);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].Text("to"), "");
  task->Finish();

  IYXIQTask* reply = nullptr;
  ASSERT_EQ(service_->CreateIQTask(&reply), 0);
  reply->SetReplyTo(nullptr, nullptr);
  reply->Send();  // a reply task is finished by its Send
}

// Null payloads and texts from the channel: each type returns its value and nothing is read.
TEST_F(BadInputTest, NullPayloadsFromTheChannelAreIgnored) {
  struct Case {
    int32_t type;
    std::optional<std::string> text;
    int32_t result;
  };
  const Case cases[] = {
      {3, "bob@example.com", 0}, {3, std::nullopt, 0}, {8, std::nullopt, 0},
      {22, std::nullopt, 0},    {24, std::nullopt, -1}, {25, std::nullopt, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const uint64_t from = h_.Records().Size();
    const yxharness::DeliveryId id = h_.Channel()->DeliverPointer(c.type, c.text, nullptr);
    EXPECT_EQ(h_.Channel()->Wait(id), c.result);
    EXPECT_EQ(RefreshesSince(from), 0u);
    EXPECT_EQ(Kind("data.GetContext", from), 0u);
  }
  EXPECT_EQ(Corp(u"sn"), u"7");
}

// Buffer sizes that cannot hold the value, zero and negative ones included, get -1 and leave
// the buffer as it was; a size that just fits gets the value and its terminator.
TEST_F(BadInputTest, BufferSizesZeroAndNegativeLeaveTheBufferUntouched) {
  struct Case {
    int32_t size;
    int32_t result;
  };
  const Case cases[] = {{0, -1},  {-1, -1}, {-1024, -1}, {std::numeric_limits<int32_t>::min(), -1},
                        {1, -1},  {2, 1},   {std::numeric_limits<int32_t>::max(), 1}};
  using Query = int32_t (IYXProp::*)(int32_t, const char16_t*, char16_t*, int32_t);
  const std::pair<Query, const char16_t*> queries[] = {{&IYXProp::GetAclValue, u"chat"},
                                                        {&IYXProp::GetCorpValue, u"sn"}};
  for (const auto& [query, key] : queries) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.size);
      Buffer buffer;
      EXPECT_EQ((service_->*query)(0, key, buffer.units, c.size), c.result);
      if (c.result < 0) {
        EXPECT_TRUE(buffer.Untouched());
      } else {
        EXPECT_EQ(buffer.units[1], u'\0');
        EXPECT_EQ(buffer.units[2], kSentinel);
      }
    }
  }
}

// JIDs of 10,000 characters: names handed out are cut to the caller's buffer, fields of the
// channel's records are read within their width, and the host gets terminated records.
TEST_F(BadInputTest, TenThousandCharacterJidsAreCutToTheirFields) {
  const std::u16string longResource(10000, u'r');
  Buffer out;
  EXPECT_EQ(service_->GetContactResource((u"bob@example.com/" + longResource).c_str(), out.units),
            0);
  EXPECT_EQ(out.Text(), longResource.substr(0, kResourceBufferUnits - 1));
  EXPECT_TRUE(out.TailIntact());

  // A long contact whose server lists a resource JID too long for the record's field: the field
  // is full to its last byte and has no terminator.
  const std::string longUser(10000, 'u');
  const std::u16string wideUser(longUser.begin(), longUser.end());
  h_.Server().IgnoreResourceRequests();
  // The contact tree knows the resource by the JID as far as the field holds it.
  h_.Data().AddContact(std::u16string(sizeof(ResourceAnswerItem::jid), u'u'));
  std::unique_ptr<Lookup> lookup = StartLookup(wideUser + u"@example.com");
  const uint64_t from = h_.Records().Size();
  h_.Channel()->DeliverResourceAnswer(
      longUser + "@example.com",
      {ResourceItem{longUser + "@example.com/desk", std::string(10000, 'l'),
                    std::string(10000, 'a'), std::string(10000, 'b')}});
  lookup->thread.join();
  // The name is the JID as far as the field holds it: no slash in it, so the whole field.
  EXPECT_EQ(lookup->result, 0);
  EXPECT_EQ(lookup->out.Text(), std::u16string(sizeof(ResourceAnswerItem::jid), u'u'));
  EXPECT_TRUE(lookup->out.TailIntact());
  EXPECT_EQ(Kind("data.FindNodeByJid", from), 1u);
  // The record the host gets is terminated in each field: the JID cut to 161 characters, the
  // label to 63, the texts whole as far as their fields held them.
  const std::vector<yxharness::AttributeWrite> writes = h_.Data().Writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(std::u16string(writes[0].info.fullJid), std::u16string(161, u'u'));
  EXPECT_EQ(std::u16string(writes[0].info.label), std::u16string(63, u'l'));
  EXPECT_EQ(writes[1].text, std::u16string(sizeof(ResourceAnswerItem::textB), u'b'));
  EXPECT_EQ(writes[2].text, std::u16string(sizeof(ResourceAnswerItem::textA), u'a'));

  std::string token;
  EXPECT_EQ(service_->IssueAccessToken(longUser.c_str(), longUser.c_str(), &token), 0);
  EXPECT_EQ(service_->CheckAccessToken(longUser.c_str(), longUser.c_str(), &token), 0);
  char16_t buffer[8];
  EXPECT_EQ(service_->GetAclValue(0, std::u16string(10000, u'k').c_str(), buffer, 8), -10);
  CYXProperty* node = nullptr;
  EXPECT_EQ(service_->GetPropNode(Repeat16(u"a/", 5000).c_str(), &node), -1);
}

// A count larger than the chain: the chain ends where its links end. A negative count: the
// chain is not read, the waiter is still woken.
TEST_F(BadInputTest, ResourceAnswerCountDoesNotBoundTheChain) {
  h_.Server().IgnoreResourceRequests();
  struct Case {
    int32_t count;
    int32_t result;
    std::u16string name;
  };
  const Case cases[] = {{1000, 0, u"desk"},
                        {std::numeric_limits<int32_t>::max(), 0, u"desk"},
                        {-5, -1, u""},
                        {0, -1, u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    std::unique_ptr<Lookup> lookup = StartLookup(u"bob@example.com");
    h_.Channel()->DeliverResourceAnswer(
        "bob@example.com",
        {ResourceItem{"bob@example.com/yxweb1", "", "", ""},
         ResourceItem{"bob@example.com/desk", "", "", ""}},
        c.count);
    lookup->thread.join();
    EXPECT_EQ(lookup->result, c.result);
    if (c.result == 0) {
      EXPECT_EQ(lookup->out.Text(), c.name);
    }
  }
}

// A chain of 100,000 items is walked to its end without recursion; a chain whose last link
// points back into it is walked once around.
TEST_F(BadInputTest, LongAndCyclicItemChainsAreWalkedOnce) {
  constexpr size_t kItems = 100000;
  std::vector<ResourceItem> items(kItems, ResourceItem{"bob@example.com/yxweb", "", "", ""});
  items.back().jid = "bob@example.com/last";
  h_.Data().AddContact(u"bob@example.com/last");
  uint64_t from = h_.Records().Size();
  const yxharness::DeliveryId id = h_.Channel()->DeliverResourceAnswer("bob@example.com", items);
  EXPECT_EQ(h_.Channel()->Wait(id, 60s), 0);
  // Only the last item is an ordinary resource; it is written back, so the walk reached it.
  const std::vector<Record> infos = h_.Records().OfKind("data.SetInfo", from);
  ASSERT_EQ(infos.size(), 1u);

  // Three items, the third linking back to the second.
  auto cyclic = std::make_unique<ResourceAnswerItem[]>(3);
  const char* names[] = {"bob@example.com/one", "bob@example.com/two", "bob@example.com/three"};
  for (int i = 0; i < 3; ++i) {
    std::snprintf(cyclic[i].jid, sizeof(cyclic[i].jid), "%s", names[i]);
    h_.Data().AddContact(std::u16string(names[i], names[i] + std::strlen(names[i])));
  }
  cyclic[0].next = &cyclic[1];
  cyclic[1].next = &cyclic[2];
  cyclic[2].next = &cyclic[1];
  ResourceAnswer answer{3, &cyclic[0]};
  h_.Server().IgnoreResourceRequests();
  std::unique_ptr<Lookup> lookup = StartLookup(u"bob@example.com");
  from = h_.Records().Size();
  const yxharness::DeliveryId cycle =
      h_.Channel()->DeliverPointer(3, std::string("bob@example.com"), &answer);
  EXPECT_EQ(h_.Channel()->Wait(cycle, 10s), 0);
  lookup->thread.join();
  EXPECT_EQ(lookup->result, 0);
  EXPECT_EQ(lookup->out.Text(), u"one");
  EXPECT_EQ(Kind("data.SetInfo", from), 3u);
}

}  // namespace
