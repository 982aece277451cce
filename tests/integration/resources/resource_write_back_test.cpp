// What an answer writes into the host's contact tree: which node is looked up and how, the bytes
// of the records passed, the order of the attribute calls, which items are skipped, and that
// overlong or unterminated texts never spill past their fields.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "module_test.h"

namespace {

using yxharness::AttributeWrite;
using yxharness::ResourceItem;

// Feeds resource answers to the module and checks the attribute calls that the harness's contact
// tree records for them. LookUp goes the whole way: it gives the server its items, calls the
// service and hands back the chosen resource. The last tests push an answer straight into the
// channel instead and wait for that delivery. WritesTo then picks one node's calls out of the
// shared log, and ExpectedInfo with ExpectSameBytes checks a record byte for byte. Contacts are
// added before the answer arrives, because the write-back needs a node to write to.
class ResourceWriteBackTest : public yxtest::ModuleTest {
 protected:
  // Looks up bob@example.com, answered with `items`; the lookup's result and resource.
  int32_t LookUp(const std::vector<ResourceItem>& items, std::u16string* resource = nullptr) {
    h_.Server().SetResources(u"bob@example.com", items);
    // Starts zeroed, so a lookup that writes nothing leaves an empty string for the copy below,
    // which reads up to the first zero.
    char16_t out[kResourceBufferUnits] = {};
    const int32_t result = service_->LookupResource(u"bob@example.com", out);
    if (resource) *resource = out;
    return result;
  }

  // Keeps the order of the log, so entries 0, 1 and 2 are the first, second and third call on that
  // node, whatever was written to other nodes in between.
  std::vector<AttributeWrite> WritesTo(std::u16string_view node) {
    std::vector<AttributeWrite> found;
    for (const AttributeWrite& write : h_.Data().Writes()) {
      if (write.node == node) found.push_back(write);
    }
    return found;
  }
};

// The record is zeroed first, so the units behind each text stay zero and also terminate it. The
// lengths are not checked here: a caller has to cut the texts itself, as the tests below do at 161
// and 63 units.
ResourceInfo ExpectedInfo(std::u16string_view fullJid, std::u16string_view label) {
  ResourceInfo info{};
  std::copy(fullJid.begin(), fullJid.end(), info.fullJid);
  std::copy(label.begin(), label.end(), info.label);
  return info;
}

// Compares the whole record and not just the texts up to their zeros, so leftovers behind a short
// text fail too.
void ExpectSameBytes(const ResourceInfo& actual, const ResourceInfo& expected) {
  const auto* a = reinterpret_cast<const unsigned char*>(&actual);
  const auto* e = reinterpret_cast<const unsigned char*>(&expected);
  for (size_t i = 0; i < sizeof(ResourceInfo); ++i) {
    if (a[i] != e[i]) {
      ADD_FAILURE() << "ResourceInfo differs first at byte " << i;
      return;
    }
  }
}

TEST_F(ResourceWriteBackTest, OrdinaryItemsAreWrittenInfoThenTextBThenTextA) {
  h_.Data().AddContact(u"bob@example.com/pc");
  h_.Data().AddContact(u"bob@example.com/yxweb1");
  h_.Data().AddContact(u"bob@example.com/YXweb2");
  std::u16string resource;
  // The web resource stands first in the answer, so getting "pc" shows that it is passed over when
  // the resource is chosen.
  EXPECT_EQ(LookUp({{"bob@example.com/yxweb1", "web", "wa", "wb"},
                    {"bob@example.com/pc", "B\xC3\xBCro \xE2\x82\xAC", "text a", "text b"},
                    {"bob@example.com/YXweb2", "", "", ""}},
                   &resource),
            0);
  EXPECT_EQ(resource, u"pc");

  const std::vector<AttributeWrite> writes = WritesTo(u"bob@example.com/pc");
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].call, "SetInfo");
  // The label arrives as UTF-8: C3 BC becomes U+00FC and E2 82 AC becomes U+20AC, so nine bytes
  // turn into six units.
  ExpectSameBytes(writes[0].info, ExpectedInfo(u"bob@example.com/pc", u"B\u00FCro \u20AC"));
  EXPECT_EQ(writes[1].call, "SetTextB");
  EXPECT_EQ(writes[1].text, u"text b");
  EXPECT_EQ(writes[2].call, "SetTextA");
  EXPECT_EQ(writes[2].text, u"text a");

  // A web resource is listed but never written; another letter case is an ordinary one.
  EXPECT_TRUE(WritesTo(u"bob@example.com/yxweb1").empty());
  // An empty label and empty texts do not suppress the calls; all three are still made.
  EXPECT_EQ(WritesTo(u"bob@example.com/YXweb2").size(), 3u);

  // The full JID was looked up first, with the tree's own context passed back unchanged.
  const std::vector<yxharness::JidLookup> lookups = h_.Data().JidLookups();
  // Three items but two look-ups: the web item is dropped before the tree is asked.
  ASSERT_EQ(lookups.size(), 2u);
  EXPECT_EQ(lookups[0].jid, u"bob@example.com/pc");
  EXPECT_TRUE(lookups[0].contextIntact);
  EXPECT_TRUE(lookups[0].found);
  EXPECT_TRUE(h_.Data().SplitJidLookups().empty());
}

TEST_F(ResourceWriteBackTest, SplitLookupFollowsWhenNoNodeHasTheFullJid) {
  h_.Data().AddContact(u"bob@example.com");
  EXPECT_EQ(LookUp({{"bob@example.com/pc", "label", "a", "b"}}), 0);

  const std::vector<yxharness::SplitJidLookup> split = h_.Data().SplitJidLookups();
  ASSERT_EQ(split.size(), 1u);
  EXPECT_FALSE(split[0].nullParts);
  EXPECT_TRUE(split[0].contextIntact);
  EXPECT_TRUE(split[0].found);
  JidParts expected{};
  // The domain part keeps its leading "@", while the slash before the resource belongs to no part.
  std::u16string_view user = u"bob", domain = u"@example.com", res = u"pc";
  std::copy(user.begin(), user.end(), expected.user);
  std::copy(domain.begin(), domain.end(), expected.domain);
  std::copy(res.begin(), res.end(), expected.resource);
  // The comparison below spans the whole structure, so this field counts as much as the texts and
  // the zeros behind them.
  expected.kind = 6;
  EXPECT_EQ(std::memcmp(&split[0].parts, &expected, sizeof(JidParts)), 0)
      << "JidParts bytes differ";

  const std::vector<AttributeWrite> writes = WritesTo(u"bob@example.com");
  ASSERT_EQ(writes.size(), 3u);
  // The record still carries the full JID, although the node it is written to has the bare one.
  ExpectSameBytes(writes[0].info, ExpectedInfo(u"bob@example.com/pc", u"label"));
}

TEST_F(ResourceWriteBackTest, MissingTreePartsSkipOnlyTheWriteBack) {
  struct Case {
    std::u16string contact;
    bool dataCore;
    bool node;
    bool attribute;
  };
  const Case cases[] = {
      {u"bob1@example.com", false, true, true},   // no "data_core"
      {u"bob2@example.com", true, false, false},  // no node by either look-up
      {u"bob3@example.com", true, true, false},   // a node without attribute object
  };
  // Each case has its own contact because the tree keeps its nodes: with one shared address, the
  // node added in the first case would be found in the second.
  for (const Case& c : cases) {
    const std::string contact(c.contact.begin(), c.contact.end());
    // Set in every round, so the interface withheld in the first case is back for the others.
    h_.Core().SetAvailable(yxharness::HostInterface::kDataCore, c.dataCore);
    if (c.node) h_.Data().AddContact(c.contact + u"/pc", c.attribute);
    h_.Server().SetResources(c.contact,
                             {{contact + "/pc", "l", "a", "b"}, {contact + "/phone", "", "", ""}});
    char16_t out[kResourceBufferUnits] = {};
    EXPECT_EQ(service_->LookupResource(c.contact.c_str(), out), 0) << contact;
    EXPECT_EQ(std::u16string(out), u"pc") << contact;
    // The log is not reset between cases, so this also covers the rounds before.
    EXPECT_TRUE(h_.Data().Writes().empty()) << contact;
  }
}

TEST_F(ResourceWriteBackTest, OverlongTextsAreCutToTheirFieldsAndTerminated) {
  const std::string resource(200, 'r');
  const std::string fullJid = "bob@example.com/" + resource;
  const std::u16string wideJid(fullJid.begin(), fullJid.end());
  const std::string label(100, 'l');
  h_.Data().AddContact(wideJid);
  std::u16string picked;
  EXPECT_EQ(LookUp({{fullJid, label, "a", "b"}}, &picked), 0);
  EXPECT_EQ(picked, std::u16string(resource.begin(), resource.end()));

  const std::vector<AttributeWrite> writes = WritesTo(wideJid);
  ASSERT_EQ(writes.size(), 3u);
  ExpectSameBytes(writes[0].info, ExpectedInfo(std::u16string_view(wideJid).substr(0, 161),
                                               std::u16string(63, u'l')));
}

TEST_F(ResourceWriteBackTest, UnterminatedFieldsAreReadWithinTheirWidth) {
  // The server fills every field to its full width without a terminator.
  const std::string prefix = "bob@example.com/";
  const std::string fullJid = prefix + std::string(900, 'r');
  // The node must bear the JID as it is read from the full field: 768 units, the 16 of the prefix
  // and 752 of the 900 "r". With any other length the look-up would miss it.
  std::u16string node(prefix.begin(), prefix.end());
  node += std::u16string(768 - prefix.size(), u'r');
  h_.Data().AddContact(node);

  std::u16string picked;
  EXPECT_EQ(LookUp({{fullJid, std::string(300, 'l'), std::string(200, 'a'), std::string(400, 'b')}},
                   &picked),
            0);
  EXPECT_EQ(picked, std::u16string(768 - prefix.size(), u'r'));

  const std::vector<AttributeWrite> writes = WritesTo(node);
  ASSERT_EQ(writes.size(), 3u);
  ExpectSameBytes(writes[0].info,
                  ExpectedInfo(std::u16string_view(node).substr(0, 161), std::u16string(63, u'l')));
  // The texts stop at the widths of their own fields: 400 characters are read as 256 here, and 200
  // as 128 below.
  EXPECT_EQ(writes[1].text, std::u16string(256, u'b'));
  EXPECT_EQ(writes[2].text, std::u16string(128, u'a'));
}

TEST_F(ResourceWriteBackTest, AnswerNobodyWaitsForIsStillWritten) {
  h_.Data().AddContact(u"carol@example.com/pc");
  yxharness::QueryChannel* channel = h_.Channel();
  ASSERT_NE(channel, nullptr);
  // No lookup for carol is pending; the answer comes in on its own.
  const auto id =
      channel->DeliverResourceAnswer("carol@example.com", {{"carol@example.com/pc", "", "a", "b"}});
  // The log may be read only after this wait, when the delivery has been handled.
  EXPECT_EQ(channel->Wait(id), 0);
  EXPECT_EQ(WritesTo(u"carol@example.com/pc").size(), 3u);
}

TEST_F(ResourceWriteBackTest, ItemsAreWalkedToTheEndOfTheChainNotByTheCount) {
  h_.Data().AddContact(u"carol@example.com/one");
  h_.Data().AddContact(u"carol@example.com/two");
  h_.Data().AddContact(u"carol@example.com/three");
  yxharness::QueryChannel* channel = h_.Channel();
  ASSERT_NE(channel, nullptr);
  const std::vector<ResourceItem> items = {{"carol@example.com/one", "", "", ""},
                                           {"carol@example.com/two", "", "", ""},
                                           {"carol@example.com/three", "", "", ""}};
  struct Case {
    int32_t count;
    size_t writes;
  };
  // The count only decides whether the walk starts. With 1, all three chained items are written, 3
  // x 3 = 9 calls; with 0 or -1 none is, although the chain is there.
  const Case cases[] = {{1, 9}, {0, 0}, {-1, 0}};
  for (const Case& c : cases) {
    const size_t before = h_.Data().Writes().size();
    const auto id = channel->DeliverResourceAnswer("carol@example.com", items, c.count);
    EXPECT_EQ(channel->Wait(id), 0);
    EXPECT_EQ(h_.Data().Writes().size() - before, c.writes) << "count " << c.count;
  }
}

TEST_F(ResourceWriteBackTest, CyclicItemChainIsWalkedOnceAndEnds) {
  h_.Data().AddContact(u"carol@example.com/one");
  h_.Data().AddContact(u"carol@example.com/two");
  h_.Data().AddContact(u"carol@example.com/three");
  // Zeroing the item clears its link and its other texts, and copying one byte less than the field
  // holds keeps the JID terminated.
  auto item = [](const char* jid) {
    auto made = std::make_unique<ResourceAnswerItem>();
    std::memset(made.get(), 0, sizeof(ResourceAnswerItem));
    std::strncpy(made->jid, jid, sizeof made->jid - 1);
    return made;
  };
  auto one = item("carol@example.com/one");
  auto two = item("carol@example.com/two");
  auto three = item("carol@example.com/three");
  struct Case {
    const char* shape;
    ResourceAnswerItem* loopBackTo;  // what the last item points at
    size_t items;
  };
  // In the second and third shapes the walk never comes back to the first item, so comparing with
  // the head of the chain alone would not end it.
  const Case cases[] = {
      {"one -> two -> three -> one", one.get(), 3},
      {"one -> two -> three -> two", two.get(), 3},
      {"one -> two -> three -> three", three.get(), 3},
  };
  yxharness::QueryChannel* channel = h_.Channel();
  ASSERT_NE(channel, nullptr);
  for (const Case& c : cases) {
    one->next = two.get();
    two->next = three.get();
    three->next = c.loopBackTo;
    // Lives on this round's stack and points into the items above, so the delivery has to be
    // waited for before the round ends.
    ResourceAnswer answer{3, one.get()};
    const size_t before = h_.Data().Writes().size();
    const auto id = channel->DeliverPointer(3, std::string("carol@example.com"), &answer);
    ASSERT_EQ(channel->Wait(id), 0) << c.shape;
    EXPECT_EQ(h_.Data().Writes().size() - before, 3 * c.items) << c.shape;
  }
}

}  // namespace
