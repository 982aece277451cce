// The value and node queries of the service as another module calls them: the buffer rules of
// GetAclValue and GetCorpValue, null arguments, the nodes queries leave behind, paths, and
// GetPropList behaving as GetPropNode.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "host/query_info_event.h"
#include "host/yx_property.h"
#include "platform/clock.h"
#include "module_test.h"

namespace {

using yxharness::Harness;

// Reads values and nodes through the service's property interface after an ACL document has been
// loaded, and checks result codes and untouched memory alike. DeliverAcl sends a document through
// the channel and returns once its refresh has notified the host, so the queries after it see the
// loaded tree. ValueQueries lets one table of cases run over both value queries; "five" differs
// between the two nodes, so a query reading the wrong one is noticed. The last tests alter the
// tree behind the service's back to see when a read loads the saved document again.
constexpr const char* kDocument =
    "<yx xmlns='yx:acl'>"
    "<acl><interval_time>86400</interval_time><five>hello</five><none></none></acl>"
    "<corp><sn>42</sn><five>world</five><none></none></corp>"
    "</yx>";

// No case passes a larger size than this, so a claimed size never exceeds the real buffer.
constexpr size_t kBufferUnits = 16;
// Occurs in no value of the document, so a unit that still holds it was not written.
constexpr char16_t kFill = u'#';

using ValueQuery = std::function<int32_t(IYXProp*, const char16_t*, char16_t*, int32_t)>;

struct QueryOp {
  const char* name;
  ValueQuery query;
  std::u16string five;  // the value of "five" in its node
};

std::vector<QueryOp> ValueQueries() {
  return {
      {"GetAclValue",
       [](IYXProp* s, const char16_t* k, char16_t* b, int32_t n) {
         // The first argument differs on purpose between the queries, 7 here and -3 below, and
         // other tests pass 0; the expected results do not depend on it.
         return s->GetAclValue(7, k, b, n);
       },
       u"hello"},
      {"GetCorpValue",
       [](IYXProp* s, const char16_t* k, char16_t* b, int32_t n) {
         return s->GetCorpValue(-3, k, b, n);
       },
       u"world"},
  };
}

class PropQueriesTest : public yxtest::ModuleTest {
 protected:
  void SetUp() override {
    yxplatform::ResetSecondsClock();
    ModuleTest::SetUp();
  }
  // The clock is reset only after the base class has torn down, so a test that moved it leaves no
  // offset to the next one.
  void TearDown() override {
    ModuleTest::TearDown();
    yxplatform::ResetSecondsClock();
  }

  void DeliverAcl(const std::string& doc) {
    // Taken before the delivery, so the notice of an earlier document cannot satisfy the wait.
    const uint64_t from = h_.Records().Size();
    ASSERT_EQ(h_.Channel()->DeliverTextAndWait(kResultAclDocument, doc), 0);
    ASSERT_TRUE(h_.Records().WaitForKind("hostlib.ACLUpdateEventNotify", yxharness::kDefaultWait,
                                         from));
  }
};

TEST_F(PropQueriesTest, ValueIsCopiedOnlyWhenItAndItsZeroFit) {
  DeliverAcl(kDocument);
  struct Case {
    const char16_t* key;  // "five" holds five characters, "none" the empty text
    int32_t size;
    // The length without the zero on success, -1 when the value does not fit, -10 when there is no
    // such key. "hello" needs 5 + 1 units: size 5 gives -1, size 6 gives 5. A missing key gives
    // -10 even with size 0, so the key is judged before the size, and "Five" shows that letter
    // case counts.
    int32_t result;
  } const cases[] = {
      {u"five", 5, -1},  {u"five", 6, 5},    {u"five", 16, 5}, {u"five", 1, -1},
      {u"five", 0, -1},  {u"five", -1, -1},  {u"none", 1, 0},  {u"none", 0, -1},
      {u"none", -5, -1}, {u"missing", 16, -10}, {u"missing", 0, -10}, {u"Five", 16, -10},
  };
  for (const QueryOp& op : ValueQueries()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(op.name) + " " +
                   std::string(c.key, c.key + std::char_traits<char16_t>::length(c.key)) +
                   " size " + std::to_string(c.size));
      std::u16string buffer(kBufferUnits, kFill);
      EXPECT_EQ(op.query(service_, c.key, buffer.data(), c.size), c.result);
      // Covers the whole buffer: for "hello" that is five characters, the zero and ten untouched
      // units. After a failure all 16 must be untouched, with not even a zero written.
      std::u16string expected(kBufferUnits, kFill);
      if (c.result >= 0) {
        const std::u16string value = c.key == std::u16string(u"five") ? op.five : u"";
        std::copy(value.begin(), value.end(), expected.begin());
        expected[value.size()] = u'\0';
      }
      EXPECT_EQ(buffer, expected);
    }
  }
}

TEST_F(PropQueriesTest, NullKeyOrBufferFailsAndTouchesNothing) {
  DeliverAcl(kDocument);
  for (const QueryOp& op : ValueQueries()) {
    SCOPED_TRACE(op.name);
    std::u16string buffer(kBufferUnits, kFill);
    // A null key counts as a missing one, while a null buffer below gives the same -1 as a buffer
    // that is too small.
    EXPECT_EQ(op.query(service_, nullptr, buffer.data(), kBufferUnits), -10);
    EXPECT_EQ(buffer, std::u16string(kBufferUnits, kFill));
    EXPECT_EQ(op.query(service_, u"five", nullptr, kBufferUnits), -1);
  }
  // A real node to point at beforehand, so a failed query that overwrote the pointer, even with
  // null, would show.
  CYXProperty sentinel(ePropertyNode, u"sentinel");
  CYXProperty* node = &sentinel;
  EXPECT_EQ(service_->GetPropNode(nullptr, &node), -1);
  EXPECT_EQ(service_->GetPropList(nullptr, &node), -1);
  EXPECT_EQ(node, &sentinel);
}

TEST_F(PropQueriesTest, BeforeAnyDocumentQueriesFindNothingAndLeaveEmptyNodes) {
  std::u16string buffer(kBufferUnits, kFill);
  // These two reads have to come before the node queries below: a value query that finds nothing
  // still leaves its node in the tree, and the loop looks for exactly those.
  EXPECT_EQ(service_->GetAclValue(0, u"five", buffer.data(), kBufferUnits), -10);
  EXPECT_EQ(service_->GetCorpValue(0, u"sn", buffer.data(), kBufferUnits), -10);
  EXPECT_EQ(buffer, std::u16string(kBufferUnits, kFill));
  for (const char16_t* path : {u"corp", u"acl"}) {
    CYXProperty* node = nullptr;
    ASSERT_EQ(service_->GetPropNode(path, &node), 0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->StrValueCount(), 0u);
    EXPECT_EQ(node->SubPropertyCount(), 0u);
  }
}

TEST_F(PropQueriesTest, PathsNameNodesBelowTheRootAndGetPropListAgrees) {
  DeliverAcl(kDocument);
  struct Case {
    const char16_t* path;
    // Slashes at the ends are ignored, so "/corp/" finds "corp", but a path with nothing between
    // them names no node. "acl/five" and "corp/sn" fail because they are values and not nodes.
    const char16_t* found;  // the node's name; null: -1
  } const cases[] = {
      {u"acl", u"acl"},     {u"corp", u"corp"},   {u"/corp/", u"corp"},
      {u"", nullptr},       {u"/", nullptr},      {u"yx:acl", nullptr},
      {u"acl/five", nullptr}, {u"addons", nullptr}, {u"addons/kbs", nullptr},
      {u"corp/sn", nullptr},
  };
  using NodeQuery = int32_t (IYXProp::*)(const char16_t*, CYXProperty**);
  const std::pair<const char*, NodeQuery> ops[] = {{"GetPropNode", &IYXProp::GetPropNode},
                                                   {"GetPropList", &IYXProp::GetPropList}};
  CYXProperty sentinel(ePropertyNode, u"sentinel");
  for (const auto& [name, query] : ops) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " " +
                   std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
      CYXProperty* node = &sentinel;
      EXPECT_EQ((service_->*query)(c.path, &node), c.found ? 0 : -1);
      if (c.found) {
        EXPECT_EQ(node->GetName(), c.found);
        // The result pointer may be null; the query then only tells whether the node exists.
        EXPECT_EQ((service_->*query)(c.path, nullptr), 0);
      } else {
        EXPECT_EQ(node, &sentinel);
      }
    }
  }
}

// A lifetime that is not a number reads as 0: every "acl" read loads the saved document first,
// so a value changed in the tree since (standing for stale data) is back to the document's at
// every read; after the store is emptied there is nothing to load.
TEST_F(PropQueriesTest, AclLifetimeOfLettersReloadsOnEveryRead) {
  // The lifetime "soon" is what reads as 0 here.
  DeliverAcl("<yx><acl><interval_time>soon</interval_time><five>hello</five></acl></yx>");
  char16_t buffer[kBufferUnits] = {};
  for (int read = 0; read < 3; ++read) {
    CYXProperty* acl = nullptr;
    ASSERT_EQ(service_->GetPropNode(u"acl", &acl), 0);
    // "stale!" has six characters, so the length 5 below can only come from the document's
    // "hello".
    acl->AddSubStrProperty(u"five", u"stale!", 1);
    acl->AddSubStrProperty(u"six", u"extra!", 1);
    EXPECT_EQ(service_->GetAclValue(0, u"five", buffer, kBufferUnits), 5);
    EXPECT_EQ(std::u16string(buffer), u"hello");
    // The added value is gone, so a reload replaces the contents of the node and does not merge
    // into them.
    EXPECT_EQ(service_->GetAclValue(0, u"six", buffer, kBufferUnits), -10);
  }
  // Event 100 empties the store, the saved document included, so the next read has nothing to
  // bring back.
  h_.DeliverEvent(100);
  EXPECT_EQ(service_->GetAclValue(0, u"five", buffer, kBufferUnits), -10);
}

// A day-long lifetime: moving the seconds clock past it makes the next read reload, which
// brings back what the saved document holds.
TEST_F(PropQueriesTest, AclReadAfterTheLifetimeReloadsTheSavedDocument) {
  DeliverAcl(kDocument);
  CYXProperty* acl = nullptr;
  ASSERT_EQ(service_->GetPropNode(u"acl", &acl), 0);
  acl->AddSubStrProperty(u"five", u"changed", 1);  // stands for data that went stale
  char16_t buffer[kBufferUnits] = {};
  // Within the lifetime the altered value is returned, 7 for "changed". This shows that the edit
  // took hold and that the later 5 is due to the clock.
  EXPECT_EQ(service_->GetAclValue(0, u"five", buffer, kBufferUnits), 7);
  // The document's interval_time is 86400 seconds, so this lands one minute past it.
  yxplatform::MoveSecondsClock(86400 + 60);
  EXPECT_EQ(service_->GetAclValue(0, u"five", buffer, kBufferUnits), 5);
  EXPECT_EQ(std::u16string(buffer), u"hello");
}

// The server's lifetime for the "acl" data makes every "acl" read reload when it reads as 0
// ("0", or text that does not begin with a number). Another module holds the "acl" node while a
// second one reads "corp" nodes and "acl" values over and over: the held node stays readable,
// whatever number of reloads that makes within its five seconds.
class HeldNodeLifetimeTest : public PropQueriesTest,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(HeldNodeLifetimeTest, AHeldNodeOutlivesEveryExpiryReloadTheLifetimeCauses) {
  DeliverAcl(std::string("<yx><acl><interval_time>") + GetParam() +
             "</interval_time><five>hello</five></acl><corp><sn>42</sn></corp></yx>");
  CYXProperty* acl = nullptr;
  ASSERT_EQ(service_->GetPropNode(u"acl", &acl), 0);
  std::vector<CYXProperty*> corps;
  for (int i = 0; i < 12; ++i) {
    CYXProperty* corp = nullptr;
    ASSERT_EQ(service_->GetPropNode(u"corp", &corp), 0);
    corps.push_back(corp);
    char16_t buffer[kBufferUnits] = {};
    EXPECT_EQ(service_->GetAclValue(0, u"five", buffer, kBufferUnits), 5);
    EXPECT_EQ(std::u16string(buffer), u"hello");
  }
  // Read as their holders would, right after: under ASan a freed node shows here.
  std::u16string value;
  ASSERT_TRUE(acl->FindSubStrValue(u"five", value));
  EXPECT_EQ(value, u"hello");
  for (const CYXProperty* corp : corps) {
    ASSERT_TRUE(corp->FindSubStrValue(u"sn", value));
    EXPECT_EQ(value, u"42");
  }
}

INSTANTIATE_TEST_SUITE_P(Lifetimes, HeldNodeLifetimeTest, ::testing::Values("0", "abc"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[0] == '0' ? "Zero" : "Letters");
                         });

}  // namespace
