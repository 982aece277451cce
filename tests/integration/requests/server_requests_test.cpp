// The knowledge-base, advertisement and command requests of the loaded service, as the query
// channel sees them: attributes per product mode, code page conversions, the VIP rule, missing
// organisation id, no channel, and results passed on (or not).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "platform/code_page.h"
#include "module_test.h"
#include "thread_code_page.h"

namespace {

using yxharness::ChannelCall;
using yxharness::ChannelOp;
using yxharness::Harness;

// Tests share one pattern: adjust the profile or the fake server, call Start() for the running
// service, make requests, then compare what the channel recorded. The recorded calls add up over a
// whole test, so tests with several cases note the count first and look only at what came after
// it.
class ServerRequestsTest : public yxtest::LoadedModuleTest {
 protected:
  void SetUp() override {
    // Read before the module is loaded, so TearDown can put back the value from before the test,
    // whatever code pages the test selects.
    savedCodePage_ = yxplatform::AnsiCodePage();
    LoadModule();
  }
  void TearDown() override {
    ModuleTest::TearDown();
    // The code page is not part of the harness, so it has to be put back here. GoogleTest runs
    // TearDown after a failed ASSERT too, so a test that stops halfway does not leak its code page
    // into the next one.
    yxplatform::SetAnsiCodePage(savedCodePage_.c_str());
  }

  // Uses EXPECT because ASSERT returns without a value and does not compile in a function that
  // returns a pointer. The caller therefore has to stop on null itself, with ASSERT_NE.
  IYXProp* Start() {
    h_.Startup();
    IYXProp* service = h_.Service();
    EXPECT_NE(service, nullptr);
    return service;
  }

  // Takes a plain function pointer, so only lambdas without captures can be passed. Each call
  // starts from the default profile again, so changes from two calls do not add up.
  void SetProfile(void (*change)(yxhost::HostProfile&)) {
    yxhost::HostProfile profile = Harness::DefaultProfile();
    change(profile);
    h_.SetProfile(profile);
  }

  // Gives an empty list when there is no channel, so an empty result alone does not prove that a
  // channel existed and stayed quiet.
  std::vector<ChannelCall> Calls() {
    return h_.Channel() ? h_.Channel()->Calls() : std::vector<ChannelCall>{};
  }
  std::vector<ChannelCall> CallsOf(ChannelOp op) {
    std::vector<ChannelCall> out;
    for (const ChannelCall& call : Calls()) {
      if (call.op == op) out.push_back(call);
    }
    return out;
  }
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    for (const auto& record : h_.Records().OfKind("log")) lines.push_back(record.Text("line"));
    return lines;
  }

  std::string savedCodePage_;
};

// The two modes are varied separately to show that neither query reads the other's field: 1/2 must
// give "p" and "m", and 21/0 gives no type at all but "e". Mode 21 has a value only in the
// advertisement.
TEST_F(ServerRequestsTest, AttributesFollowEachQuerysOwnProductMode) {
  struct Case {
    int32_t rvnMode;       // read by the knowledge-base query
    int32_t queryRvnMode;  // read by the advertisement query
    // nullopt means the attribute is left out altogether, which is different from sending it with
    // an empty value.
    std::optional<std::string> kbType;
    std::optional<std::string> adT;
  } const cases[] = {
      {0, 0, "e", "e"},
      {1, 1, "p", "p"},
      {2, 2, "m", "m"},
      {5, 5, std::nullopt, std::nullopt},
      {21, 21, std::nullopt, "mm"},
      {-1, 3, std::nullopt, std::nullopt},
      {1, 2, "p", "m"},
      {21, 0, std::nullopt, "e"},
      {0, 21, "e", "mm"},
  };
  // One service runs through all cases while the profile is replaced under it, so a mode
  // remembered from startup would fail from the second case on.
  IYXProp* service = Start();
  ASSERT_NE(service, nullptr);
  for (const Case& c : cases) {
    yxhost::HostProfile profile = Harness::DefaultProfile();
    profile.rvnMode = c.rvnMode;
    profile.queryRvnMode = c.queryRvnMode;
    h_.SetProfile(profile);
    // Index of this case's first call: with before at 4, the knowledge-base query is calls[4] and
    // the advertisement calls[5].
    const size_t before = Calls().size();
    EXPECT_EQ(service->QueryKnowledgeBase(), 0);
    EXPECT_EQ(service->QueryAdvertisement(), 0);
    const std::vector<ChannelCall> calls = Calls();
    // Must be an ASSERT, since the indexing below would run past the end if a query had sent
    // nothing.
    ASSERT_EQ(calls.size(), before + 2);
    const std::string label =
        "modes " + std::to_string(c.rvnMode) + "/" + std::to_string(c.queryRvnMode);

    const ChannelCall& kb = calls[before];
    EXPECT_EQ(kb.op, ChannelOp::kSendQuery) << label;
    EXPECT_EQ(kb.to, std::nullopt) << label;
    EXPECT_EQ(kb.type, "get") << label;
    EXPECT_EQ(kb.xmlns, "yx:kbs") << label;
    StringMap kbAttributes{{"cid", "corp1"}};
    if (c.kbType) kbAttributes["type"] = *c.kbType;
    // Compares the whole map, so an unexpected attribute fails as well as a wrong or missing one.
    EXPECT_EQ(kb.attributes, kbAttributes) << label;
    EXPECT_EQ(kb.extra, StringMap{}) << label;
    EXPECT_TRUE(kb.idBuffer) << label;

    const ChannelCall& ad = calls[before + 1];
    EXPECT_EQ(ad.op, ChannelOp::kSendElementQuery) << label;
    EXPECT_EQ(ad.to, std::nullopt) << label;
    EXPECT_EQ(ad.type, "get") << label;
    EXPECT_EQ(ad.element, "ad") << label;
    EXPECT_EQ(ad.xmlns, "yx:ad") << label;
    StringMap adAttributes{{"v", "1.0.0"}};
    if (c.adT) adAttributes["t"] = *c.adT;
    EXPECT_EQ(ad.attributes, adAttributes) << label;
    EXPECT_TRUE(ad.idBuffer) << label;
  }
}

TEST_F(ServerRequestsTest, EmptyVersionIsSentAsAnEmptyValue) {
  SetProfile([](yxhost::HostProfile& p) { p.appVersion.clear(); });
  IYXProp* service = Start();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->QueryAdvertisement(), 0);
  const auto sends = CallsOf(ChannelOp::kSendElementQuery);
  ASSERT_EQ(sends.size(), 1u);
  // Unlike an unmapped mode, which drops its attribute, an empty version keeps "v" in the query.
  // The "t" value comes from the default profile's mode.
  EXPECT_EQ(sends[0].attributes, (StringMap{{"t", "e"}, {"v", ""}}));
}

TEST_F(ServerRequestsTest, VipUserGetsNoAdvertisementButTheKnowledgeBase) {
  SetProfile([](yxhost::HostProfile& p) { p.vip = true; });
  IYXProp* service = Start();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->QueryAdvertisement(), -1);
  EXPECT_TRUE(CallsOf(ChannelOp::kSendElementQuery).empty());
  // Compares the complete list, so a line logged during startup would fail here too.
  EXPECT_EQ(LogLines(), std::vector<std::string>{"VIP User no ad"});
  const auto logs = h_.Records().OfKind("log");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].Text("source"), "WriteLogCore");

  // The same VIP profile is still in force: this query goes out and adds no second log line.
  EXPECT_EQ(service->QueryKnowledgeBase(), 0);
  EXPECT_EQ(CallsOf(ChannelOp::kSendQuery).size(), 1u);
  EXPECT_EQ(LogLines().size(), 1u);
}

TEST_F(ServerRequestsTest, NoOrganisationIdSendsNoKnowledgeBaseQuery) {
  SetProfile([](yxhost::HostProfile& p) { p.corpId.clear(); });
  IYXProp* service = Start();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->QueryKnowledgeBase(), -1);
  // Checked before the advertisement query below, which does send something. That query needs no
  // organisation id and so still returns 0.
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(service->QueryAdvertisement(), 0);
}

TEST_F(ServerRequestsTest, WithoutChannelNothingIsSentAndNothingLogged) {
  h_.Server().SetChannelUnavailable(true);
  // With a channel, a VIP user's advertisement query logs a line. Making the user VIP here shows
  // that the channel is checked first, because the log has to stay empty.
  SetProfile([](yxhost::HostProfile& p) { p.vip = true; });
  IYXProp* service = Start();
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(h_.Channel(), nullptr);
  EXPECT_EQ(service->QueryKnowledgeBase(), -1);
  EXPECT_EQ(service->QueryAdvertisement(), -1);
  EXPECT_EQ(service->SendCommand(u"a", u"b", u"c"), -1);
  // Calls() is empty whenever the channel is missing, so it would prove nothing here. The harness
  // records are searched instead.
  EXPECT_EQ(h_.Records().WithPrefix("channel.Send").size(), 0u);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(ServerRequestsTest, QueryResultsArePassedOnAndCommandIsAlwaysMinusOne) {
  struct Case {
    // Values such as 1, -7 and 42 show that the queries return the channel's number unchanged and
    // do not reduce it to 0 or -1.
    int32_t sendResult;
  } const cases[] = {{0}, {1}, {-1}, {-7}, {42}};
  IYXProp* service = Start();
  ASSERT_NE(service, nullptr);
  for (const Case& c : cases) {
    h_.Server().SetSendResult(ChannelOp::kSendQuery, c.sendResult);
    h_.Server().SetSendResult(ChannelOp::kSendElementQuery, c.sendResult);
    // The command's send result is set as well, to show that it is ignored: even when the channel
    // reports 0, SendCommand returns -1.
    h_.Server().SetSendResult(ChannelOp::kSendKindCommand, c.sendResult);
    EXPECT_EQ(service->QueryKnowledgeBase(), c.sendResult);
    EXPECT_EQ(service->QueryAdvertisement(), c.sendResult);
    EXPECT_EQ(service->SendCommand(u"a", u"b", u"c"), -1) << c.sendResult;
  }
  // Each was sent once per case, and never retried after a refusal.
  EXPECT_EQ(CallsOf(ChannelOp::kSendQuery).size(), std::size(cases));
  // Five cases make exactly five sends of each kind; a retry after a nonzero result would raise
  // the count.
  EXPECT_EQ(CallsOf(ChannelOp::kSendElementQuery).size(), std::size(cases));
  EXPECT_EQ(CallsOf(ChannelOp::kSendKindCommand).size(), std::size(cases));
}

// a and b in the ANSI code page, c in UTF-8, handed over as (11, null, a, c, b, null).
TEST_F(ServerRequestsTest, CommandConvertsAndOrdersItsTexts) {
  // The expected bytes tell the two encodings apart: the euro sign is the single byte 80 in CP1252
  // but E2 82 AC in UTF-8, so converting a text with the wrong one shows.
  struct Case {
    const char* codePage;
    const char16_t* a;
    const char16_t* b;
    const char16_t* c;
    std::string ansiA;
    std::string ansiB;
    std::string utf8C;
  } const cases[] = {
      {"CP936", u"中文", u"测试", u"中é", "\xD6\xD0\xCE\xC4", "\xB2\xE2\xCA\xD4",
       "\xE4\xB8\xAD\xC3\xA9"},
      {"CP1252", u"café", u"naïve €", u"€ß", "caf\xE9", "na\xEFve \x80", "\xE2\x82\xAC\xC3\x9F"},
      {"CP1252", u"first", u"second", u"third", "first", "second", "third"},
      {"CP1252", u"", u"", u"", "", "", ""},
  };
  IYXProp* service = Start();
  ASSERT_NE(service, nullptr);
  for (const Case& c : cases) {
    // Changed while the service is running, so the conversion has to use the code page in force at
    // the time of the call.
    ASSERT_TRUE(yxplatform::SetAnsiCodePage(c.codePage));
    const size_t before = Calls().size();
    EXPECT_EQ(service->SendCommand(c.a, c.b, c.c), -1);
    const std::vector<ChannelCall> calls = Calls();
    // The return value is -1 either way, so only the recorded call proves that the command was
    // sent.
    ASSERT_EQ(calls.size(), before + 1);
    const ChannelCall& call = calls[before];
    EXPECT_EQ(call.op, ChannelOp::kSendKindCommand);
    EXPECT_EQ(call.kind, 11);
    EXPECT_EQ(call.text, std::nullopt);
    EXPECT_EQ(call.text1, c.ansiA) << c.codePage;
    EXPECT_EQ(call.text2, c.utf8C) << c.codePage;
    EXPECT_EQ(call.text3, c.ansiB) << c.codePage;
    EXPECT_FALSE(call.extraPointer);
  }
}

// The texts are converted in the code page of the thread that calls, as the host converts them:
// a host thread whose locale is not the process's gets its own locale's bytes.
TEST_F(ServerRequestsTest, CommandConvertsInTheCallingThreadsCodePage) {
  IYXProp* service = Start();
  ASSERT_NE(service, nullptr);
  yxtest::OwnCodePage own;
  std::thread host([&] {
    own = yxtest::GiveThreadOwnCodePage();
    service->SendCommand(own.text.c_str(), u"", u"");
  });
  host.join();
  service->SendCommand(own.text.c_str(), u"", u"");
  const auto sends = CallsOf(ChannelOp::kSendKindCommand);
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].text1, own.bytes);
  EXPECT_NE(sends[1].text1, own.bytes) << "the process's code page converts as the thread's";
}

TEST_F(ServerRequestsTest, CommandWithNullTextsSendsEmptyTexts) {
  IYXProp* service = Start();
  ASSERT_NE(service, nullptr);
  // Null texts do not stop the command. The -1 is its usual result, and the single recorded send
  // below shows that it went out.
  EXPECT_EQ(service->SendCommand(nullptr, nullptr, nullptr), -1);
  const auto sends = CallsOf(ChannelOp::kSendKindCommand);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].text1, "");
  EXPECT_EQ(sends[0].text2, "");
  EXPECT_EQ(sends[0].text3, "");
}

TEST_F(ServerRequestsTest, OrganisationIdAndVersionUseTheAnsiCodePage) {
  struct Case {
    const char* codePage;
    const char16_t* corpId;
    const char16_t* version;
    std::string cid;
    // The digit 2 is spelled \x32 in the first case because a plain 2 straight after \xBE would be
    // read as part of that hex escape.
    std::string v;
  } const cases[] = {
      {"CP936", u"公司", u"版本2", "\xB9\xAB\xCB\xBE", "\xB0\xE6\xB1\xBE\x32"},
      {"CP1252", u"société", u"1.0 é", "soci\xE9t\xE9", "1.0 \xE9"},
  };
  IYXProp* service = Start();
  ASSERT_NE(service, nullptr);
  for (const Case& c : cases) {
    // Code page and profile both change under the running service, so each query has to read and
    // convert them afresh.
    ASSERT_TRUE(yxplatform::SetAnsiCodePage(c.codePage));
    yxhost::HostProfile profile = Harness::DefaultProfile();
    profile.corpId = c.corpId;
    profile.appVersion = c.version;
    h_.SetProfile(profile);
    const size_t before = Calls().size();
    EXPECT_EQ(service->QueryKnowledgeBase(), 0);
    EXPECT_EQ(service->QueryAdvertisement(), 0);
    const std::vector<ChannelCall> calls = Calls();
    ASSERT_EQ(calls.size(), before + 2);
    // The attributes are optional, and dereferencing an absent map would be undefined behaviour,
    // so the test stops here first.
    ASSERT_TRUE(calls[before].attributes.has_value());
    EXPECT_EQ(calls[before].attributes->at("cid"), c.cid) << c.codePage;
    ASSERT_TRUE(calls[before + 1].attributes.has_value());
    EXPECT_EQ(calls[before + 1].attributes->at("v"), c.v) << c.codePage;
  }
}

}  // namespace
