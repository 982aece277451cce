// The free functions of the host library: contact id helpers, splitting paths, log lines and
// what they report of the signed-in user.
#include "host/rvn_function.h"

#include <gtest/gtest.h>

#include <climits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/str_conv.h"
#include "hostlib/host_hooks.h"

namespace {

// The fixture puts a signed-in profile and a recording log sink into the host state that the
// RVNFunction calls read from and write to. Each test calls the free functions, then checks the
// return value, the string passed for output, or the recorded lines. Tests that need another
// identity set a new profile over the fixture's one, and the next SetUp puts the usual one back.
// The record type owns its text, so whole lists of lines can be compared after the calls have
// returned.
struct LogLine {
  std::string source;
  std::u16string text;
  bool operator==(const LogLine&) const = default;
};

// Signs in "alice@corp.example" and records log lines; everything is reset afterwards.
class RvnFunctionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    yxhost::HostProfile profile;
    profile.myUid = u"alice@corp.example";
    yxhost::SetHostProfile(profile);
    yxhost::SetLogSink([this](std::string_view source, std::u16string_view line) {
      // Lines() takes the same mutex, so a line logged from another thread cannot change the
      // vector while it is being copied.
      std::lock_guard<std::mutex> guard(mutex_);
      // The views are only borrowed for the call, so both are copied into owned strings here.
      lines_.push_back({std::string(source), std::u16string(line)});
    });
  }
  void TearDown() override {
    // The sink lambda captures this. It has to go before the fixture is destroyed, or a later log
    // line would be pushed into a dead vector.
    yxhost::SetLogSink(nullptr);
    yxhost::SetHostProfile({});
  }
  std::vector<LogLine> Lines() {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_;
  }

  std::mutex mutex_;
  std::vector<LogLine> lines_;
};

TEST_F(RvnFunctionTest, IdHelpers) {
  struct Case {
    std::u16string id;
    std::u16string filled;  // FillFullUID
    std::u16string bare;    // GetFullUIDWithOutRes
    std::u16string resource;
    // The test for a web resource is a case-sensitive prefix match on the resource: "yxweb1"
    // passes, "YXweb" and "pc-yxweb" do not. A plain "yxweb" without a slash is a user name and
    // does not count either.
    bool web;
  };
  const Case cases[] = {
      {u"bob", u"bob@corp.example", u"bob@corp.example", u"", false},
      {u"bob/pc", u"bob@corp.example/pc", u"bob@corp.example", u"pc", false},
      {u"bob@other.example", u"bob@other.example", u"bob@other.example", u"", false},
      {u"bob@other.example/pc", u"bob@other.example/pc", u"bob@other.example", u"pc", false},
      {u"", u"", u"", u"", false},
      // An "@" in the resource is no domain.
      {u"bob/pc@home", u"bob@corp.example/pc@home", u"bob@corp.example", u"pc@home", false},
      {u"bob@x.example/a/b", u"bob@x.example/a/b", u"bob@x.example", u"a/b", false},
      {u"bob/yxweb", u"bob@corp.example/yxweb", u"bob@corp.example", u"yxweb", true},
      {u"bob@x.example/yxweb1", u"bob@x.example/yxweb1", u"bob@x.example", u"yxweb1", true},
      {u"bob@x.example/YXweb", u"bob@x.example/YXweb", u"bob@x.example", u"YXweb", false},
      {u"bob@x.example/pc-yxweb", u"bob@x.example/pc-yxweb", u"bob@x.example", u"pc-yxweb", false},
      {u"yxweb", u"yxweb@corp.example", u"yxweb@corp.example", u"", false},
      {u"bob/", u"bob@corp.example/", u"bob@corp.example", u"", false},
      // No user part: nothing to complete.
      {u"/pc", u"/pc", u"", u"pc", false},
  };
  for (const Case& c : cases) {
    std::string label;
    // SCOPED_TRACE is given narrow text here, so the UTF-16 id is converted first.
    CStrConv::unicode_2_utf8(label, c.id.c_str());
    SCOPED_TRACE("id \"" + label + "\"");
    // FillFullUID edits its argument in place; the copy keeps the row's id for the comparisons
    // below.
    std::u16string filled = c.id;
    const bool completed = RVNFunction::FillFullUID(filled) != 0;
    EXPECT_EQ(filled, c.filled);
    EXPECT_EQ(completed, c.filled != c.id);
    EXPECT_EQ(RVNFunction::GetFullUIDWithOutRes(c.id.c_str()), c.bare);
    EXPECT_EQ(RVNFunction::GetUIDResource(c.id.c_str()), c.resource);
    EXPECT_EQ(RVNFunction::IsWebResource(c.id.c_str()) != 0, c.web);
  }
  EXPECT_EQ(RVNFunction::GetFullUIDWithOutRes(nullptr), u"");
  EXPECT_EQ(RVNFunction::GetUIDResource(nullptr), u"");
  EXPECT_EQ(RVNFunction::IsWebResource(nullptr), 0);
}

// None of the three profile ids has text after an at sign, so there is no domain to lend.
// Completion then returns 0 and leaves the id alone, while the bare form still drops the resource
// and gives "bob".
TEST_F(RvnFunctionTest, CompletionNeedsAKnownDomain) {
  const std::u16string profiles[] = {u"", u"alice", u"alice@"};
  for (const std::u16string& myUid : profiles) {
    yxhost::HostProfile profile;
    profile.myUid = myUid;
    yxhost::SetHostProfile(profile);
    std::u16string id = u"bob/pc";
    EXPECT_EQ(RVNFunction::FillFullUID(id), 0);
    EXPECT_EQ(id, u"bob/pc");
    EXPECT_EQ(RVNFunction::GetFullUIDWithOutRes(u"bob/pc"), u"bob");
  }
  // A profile id carrying a resource lends only its domain.
  yxhost::HostProfile profile;
  profile.myUid = u"alice@corp.example/desk";
  yxhost::SetHostProfile(profile);
  std::u16string id = u"bob";
  EXPECT_NE(RVNFunction::FillFullUID(id), 0);
  EXPECT_EQ(id, u"bob@corp.example");
}

// The separator is matched as a whole, so "::" cuts "a::b:c" into "a" and "b:c" and leaves the
// single colon. An empty or null separator cuts nothing and the text comes back as one segment.
TEST_F(RvnFunctionTest, GetStringListLeavesOutEmptySegments) {
  struct Case {
    const char16_t* text;
    const char16_t* separator;
    std::vector<std::u16string> segments;
  };
  const Case cases[] = {
      {u"addons/kbs", u"/", {u"addons", u"kbs"}},
      {u"", u"/", {}},
      {nullptr, u"/", {}},
      {u"/a//b/", u"/", {u"a", u"b"}},
      {u"///", u"/", {}},
      {u"corp", u"/", {u"corp"}},
      {u"a::b:c", u"::", {u"a", u"b:c"}},
      {u"a/b", u"", {u"a/b"}},
      {u"a/b", nullptr, {u"a/b"}},
  };
  for (const Case& c : cases) {
    // The entry already in the vector shows that segments are appended and nothing is cleared. The
    // count covers the new ones only: "addons/kbs" returns 2 while the vector then holds 3.
    std::vector<std::u16string> out = {u"kept"};
    const int32_t count = RVNFunction::GetStringList(c.text, out, c.separator, 0);
    std::vector<std::u16string> expected = {u"kept"};
    expected.insert(expected.end(), c.segments.begin(), c.segments.end());
    EXPECT_EQ(out, expected);
    EXPECT_EQ(count, static_cast<int32_t>(c.segments.size()));
  }
}

TEST_F(RvnFunctionTest, WriteLogFormatFormats) {
  const char16_t* name = u"kbs";
  RVNFunction::WriteLogFormat(u"yx:acl");
  RVNFunction::WriteLogFormat(u"%d items of %s", 12, name);
  // INT32_MIN is the edge case: its magnitude, 2147483648, does not fit an int32_t, so simply
  // negating it before printing would overflow.
  RVNFunction::WriteLogFormat(u"%d %d %d", 0, -7, INT32_MIN);
  RVNFunction::WriteLogFormat(u"100%% %s", static_cast<const char16_t*>(nullptr));
  // Anything else stays as written and takes no argument.
  RVNFunction::WriteLogFormat(u"%x %5d %ls %s%", u"arg");
  RVNFunction::WriteLogFormat(u"%s|%s", u"\u4e2d", u"");
  // In the fifth line "%x", "%5d" and "%ls" consume nothing, so the single argument lands on "%s",
  // and the lone percent sign at the end is kept.
  const std::vector<LogLine> expected = {
      {"WriteLogFormat", u"yx:acl"},           {"WriteLogFormat", u"12 items of kbs"},
      {"WriteLogFormat", u"0 -7 -2147483648"}, {"WriteLogFormat", u"100% (null)"},
      {"WriteLogFormat", u"%x %5d %ls arg%"},  {"WriteLogFormat", u"\u4e2d|"},
  };
  EXPECT_EQ(Lines(), expected);
}

// The source tag depends on the overload: the one-argument form logs as WriteLog, the
// three-argument form as WriteLogCore. Null text returns 0 and records nothing, so five calls
// leave three lines.
TEST_F(RvnFunctionTest, WriteLogTagsEachLineWithItsFunction) {
  EXPECT_NE(RVNFunction::WriteLog(u"ACL Update..."), 0);
  EXPECT_NE(RVNFunction::WriteLog(nullptr, u"VIP User no ad", 0), 0);
  EXPECT_NE(RVNFunction::WriteLog(u"100%d"), 0);  // not a format
  EXPECT_EQ(RVNFunction::WriteLog(nullptr), 0);
  EXPECT_EQ(RVNFunction::WriteLogFormat(nullptr), 0);
  const std::vector<LogLine> expected = {
      {"WriteLog", u"ACL Update..."},
      {"WriteLogCore", u"VIP User no ad"},
      {"WriteLog", u"100%d"},
  };
  EXPECT_EQ(Lines(), expected);
}

TEST_F(RvnFunctionTest, ProfileQueriesReportTheHostProfile) {
  yxhost::HostProfile profile;
  profile.myUid = u"alice@corp.example";
  profile.corpId = u"corp-1";
  profile.vip = true;
  profile.appVersion = u"5.2.1";
  // The two mode fields get different numbers, so a getter that read the other field would fail.
  profile.rvnMode = 2;
  profile.queryRvnMode = 21;
  yxhost::SetHostProfile(profile);

  std::u16string out = u"x";
  EXPECT_NE(RVNFunction::QueryMyUID(nullptr, out), 0);
  EXPECT_EQ(out, u"alice@corp.example");
  EXPECT_NE(RVNFunction::QueryCorpInfo2(nullptr, out), 0);
  EXPECT_EQ(out, u"corp-1");
  EXPECT_NE(RVNFunction::IsVIPUser(nullptr), 0);
  EXPECT_NE(RVNFunction::GetAppVersion(out), 0);
  EXPECT_EQ(out, u"5.2.1");
  EXPECT_EQ(RVNFunction::GetRVNMode(), RVNFunction::RVN_MODE_M);
  EXPECT_EQ(RVNFunction::QueryRVNMode(), RVNFunction::RVN_MODE_MM);

  // With a default profile the queries return 0, yet QueryCorpInfo2 still writes its output: the
  // "5.2.1" left by GetAppVersion is replaced by empty text.
  yxhost::SetHostProfile({});
  EXPECT_EQ(RVNFunction::QueryCorpInfo2(nullptr, out), 0);
  EXPECT_EQ(out, u"");
  EXPECT_EQ(RVNFunction::QueryMyUID(nullptr, out), 0);
  EXPECT_EQ(RVNFunction::IsVIPUser(nullptr), 0);
  EXPECT_EQ(RVNFunction::GetRVNMode(), RVNFunction::RVN_MODE_E);
}

}  // namespace
