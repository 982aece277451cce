// The ACL refresh as the client sees it: an ACL document through the query channel leads to one
// refresh with its log lines, host events 125/126 and the notification, in that order; documents
// that are not ACL answers change nothing; host event 124 refreshes on the caller's thread; and
// documents in quick succession coalesce, each refresh that ran firing its own events.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "host/query_info_event.h"
#include "platform/clock.h"
#include "module_test.h"

namespace {

using yxharness::Harness;
using yxharness::Record;

std::string AclDocument(const std::string& serial) {
  std::string doc = "<yx xmlns='yx:acl'><acl><interval_time>86400</interval_time><chat>1</chat>"
                    "</acl><corp>";
  if (!serial.empty()) doc += "<sn>" + serial + "</sn>";
  return doc + "<name>Example</name></corp></yx>";
}

class AclRefreshTest : public yxtest::ModuleTest {
 protected:
  void SetUp() override {
    yxplatform::ResetSecondsClock();
    ModuleTest::SetUp();
  }

  // Delivers an ACL document and waits until its refresh has notified the host.
  void DeliverAcl(const std::string& doc) {
    const uint64_t from = h_.Records().Size();
    ASSERT_EQ(h_.Channel()->DeliverTextAndWait(kResultAclDocument, doc), 0);
    ASSERT_TRUE(h_.Records().WaitForKind("hostlib.ACLUpdateEventNotify", yxharness::kDefaultWait,
                                         from));
  }

  // What the refresh makes observable, in timeline order: log lines, fired events, the notice.
  std::vector<std::string> Effects(uint64_t from) {
    std::vector<std::string> effects;
    for (const Record& r : h_.Records().Since(from)) {
      if (r.kind == "log") effects.push_back("log " + r.Text("line"));
      if (r.kind == "core.FireEvent") effects.push_back("fire " + r.Text("event"));
      if (r.kind == "hostlib.ACLUpdateEventNotify") effects.push_back("notify");
    }
    return effects;
  }
  size_t CountLog(const std::string& line, uint64_t from) {
    return h_.Records().Count(yxharness::KindWith("log", {{"line", line}}), from);
  }
  size_t CountFired(const std::string& event, uint64_t from) {
    return h_.Records().Count(yxharness::KindWith("core.FireEvent", {{"event", event}}), from);
  }

  // The corporation serial through GetCorpValue; "<missing>" for -10.
  std::string Serial() {
    char16_t buffer[64] = {};
    const int32_t length = h_.Service()->GetCorpValue(0, u"sn", buffer, 64);
    if (length == -10) return "<missing>";
    if (length < 0) return "<error " + std::to_string(length) + ">";
    return std::string(buffer, buffer + length);
  }
};

TEST_F(AclRefreshTest, AclDocumentRunsOneRefreshWithItsEffectsInOrder) {
  const uint64_t from = h_.Records().Size();
  DeliverAcl(AclDocument("42"));
  EXPECT_EQ(Effects(from),
            (std::vector<std::string>{"log yx:acl", "log ACL Update...", "log ACL Update done",
                                      "fire 125", "fire 126", "notify"}));
  EXPECT_EQ(Serial(), "42");
}

// Each document after the first: 125 always; 126 only when the serial differs, also when it
// appeared or vanished.
TEST_F(AclRefreshTest, SerialChangeAloneFires126) {
  struct Step {
    const char* serial;  // "" : the document has no "sn"
    bool fires126;
  } const steps[] = {
      {"1", true}, {"1", false}, {"2", true}, {"", true}, {"", false}, {"3", true}, {"03", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string("serial ") + step.serial);
    const uint64_t from = h_.Records().Size();
    DeliverAcl(AclDocument(step.serial));
    EXPECT_EQ(CountFired("125", from), 1u);
    EXPECT_EQ(CountFired("126", from), step.fires126 ? 1u : 0u);
    EXPECT_EQ(Serial(), *step.serial ? step.serial : "<missing>");
  }
}

// Texts that are not ACL answers: the log line only; the saved document stays (a synchronous
// refresh afterwards still reads the earlier one) and no refresh thread starts (after shutdown,
// which joins every refresh, only the synchronous one has run).
TEST_F(AclRefreshTest, TextsThatAreNotAclAnswersOnlyLog) {
  struct Case {
    const char* what;
    std::vector<char> bytes;  // empty: a null payload
  };
  auto text = [](const std::string& s) { return std::vector<char>(s.begin(), s.end() + 1); };
  const std::vector<Case> cases = {
      {"top-level element is not yx", text("<other><corp><sn>9</sn></corp></other>")},
      {"yx below the top level", text("<r><yx><corp><sn>9</sn></corp></yx></r>")},
      {"not XML", text("<yx><corp><sn>9</sn></corp>")},
      {"empty text", text("")},
      {"null payload", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!h_.Running()) {
      h_.Startup();
      ASSERT_NE(h_.Channel(), nullptr);
    }
    DeliverAcl(AclDocument("42"));
    const uint64_t from = h_.Records().Size();
    const auto delivery = h_.Channel()->DeliverBytes(kResultAclDocument, c.bytes);
    EXPECT_EQ(h_.Channel()->Wait(delivery), 0);
    EXPECT_EQ(Effects(from), std::vector<std::string>{"log yx:acl"});
    h_.DeliverEvent(124);
    EXPECT_EQ(Serial(), "42");
    h_.Shutdown();
    EXPECT_EQ(CountLog("ACL Update...", from), 1u);
    EXPECT_EQ(CountLog("ACL Update done", from), 1u);
  }
}

TEST_F(AclRefreshTest, DeclarationAndCommentBeforeTheYxElementAreAccepted) {
  const uint64_t from = h_.Records().Size();
  DeliverAcl("<?xml version='1.0'?><!-- pushed --><yx><corp><sn>77</sn></corp></yx>");
  EXPECT_EQ(CountFired("126", from), 1u);
  EXPECT_EQ(Serial(), "77");
}

TEST_F(AclRefreshTest, Event124RefreshesOnTheCallersThread) {
  // Nothing saved: the tree is emptied, 125 fires and 126 does not (no serial before or after).
  uint64_t from = h_.Records().Size();
  h_.DeliverEvent(124);
  EXPECT_EQ(Effects(from), (std::vector<std::string>{"log ACL Update...", "log ACL Update done",
                                                     "fire 125", "notify"}));
  EXPECT_EQ(Serial(), "<missing>");

  // A saved document is loaded again; the serial is the same, so 125 alone.
  DeliverAcl(AclDocument("42"));
  from = h_.Records().Size();
  h_.DeliverEvent(124);
  EXPECT_EQ(CountFired("125", from), 1u);
  EXPECT_EQ(CountFired("126", from), 0u);
  EXPECT_EQ(Serial(), "42");
}

TEST_F(AclRefreshTest, AfterClearStoreARefreshLoadsNothingAndFires125Only) {
  DeliverAcl(AclDocument("42"));
  h_.DeliverEvent(100);
  CYXProperty* node = nullptr;
  EXPECT_EQ(h_.Service()->GetPropNode(u"acl", &node), -1);
  const uint64_t from = h_.Records().Size();
  h_.DeliverEvent(124);
  EXPECT_EQ(CountFired("125", from), 1u);
  EXPECT_EQ(CountFired("126", from), 0u);  // the serial was gone before the refresh began
  EXPECT_EQ(h_.Service()->GetPropNode(u"acl", &node), -1);
  EXPECT_EQ(Serial(), "<missing>");
}

// Documents in quick succession: their refreshes coalesce, the last document is the one loaded,
// and each refresh that ran writes its own two lines, fires its own 125 and notifies once.
TEST_F(AclRefreshTest, DocumentsInQuickSuccessionLoadTheLastWithOneSetOfEffectsPerRefresh) {
  constexpr size_t kDocuments = 10;
  const uint64_t from = h_.Records().Size();
  for (size_t i = 0; i < kDocuments; ++i) {
    h_.Channel()->DeliverText(kResultAclDocument, AclDocument(std::to_string(i)));
  }
  const auto deadline = std::chrono::steady_clock::now() + yxharness::kDefaultWait;
  while (Serial() != std::to_string(kDocuments - 1) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  h_.Shutdown();  // joins the refreshes; nothing more can follow
  EXPECT_EQ(CountLog("yx:acl", from), kDocuments);
  const size_t refreshes = h_.Records().CountKind("hostlib.ACLUpdateEventNotify", from);
  EXPECT_GE(refreshes, 1u);
  EXPECT_LE(refreshes, kDocuments);
  EXPECT_EQ(CountLog("ACL Update...", from), refreshes);
  EXPECT_EQ(CountLog("ACL Update done", from), refreshes);
  EXPECT_EQ(CountFired("125", from), refreshes);
  const size_t changed = CountFired("126", from);
  EXPECT_GE(changed, 1u);  // the first refresh found no serial before it
  EXPECT_LE(changed, refreshes);
}

}  // namespace
