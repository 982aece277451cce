// The small host pieces: UTF-8 conversions, and the contact node's attribute object.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/mr_tree.h"
#include "host/str_conv.h"

namespace {

// The first tests convert text between UTF-16 and UTF-8 into strings that already hold something,
// covering plain, multi-byte, malformed and null input. The rest build a CMRTree node and work on
// the attribute object it hands out at index 1. That object is either the node's own or one moved
// in by the caller, and the node keeps it for its lifetime.
TEST(StrConvTest, ConvertsBothWays) {
  struct Case {
    std::u16string wide;
    std::string utf8;
  };
  const Case cases[] = {
      {u"", ""},
      {u"yx:acl", "yx:acl"},
      {u"\u00e9\u4e2d", "\xc3\xa9\xe4\xb8\xad"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) {
    // Old content in the output shows that a conversion replaces the text and does not append,
    // even when the result is empty.
    std::string utf8 = "stale";
    CStrConv::unicode_2_utf8(utf8, c.wide.c_str());
    EXPECT_EQ(utf8, c.utf8);
    std::u16string wide = u"stale";
    CStrConv::utf8_2_unicode(wide, c.utf8.c_str());
    EXPECT_EQ(wide, c.wide);
  }
}

TEST(StrConvTest, InvalidInputBecomesReplacementAndNullIsEmpty) {
  std::u16string wide = u"stale";
  // The literal is split because a hex escape swallows every hex digit that follows: "\xffb" would
  // be read as one escape.
  CStrConv::utf8_2_unicode(wide,
                           "a\xff"
                           "b\xc3");
  EXPECT_EQ(wide, u"a\uFFFDb\uFFFD");
  std::string utf8 = "stale";
  const char16_t lone[] = {u'a', char16_t(0xDC00), u'b', 0};
  CStrConv::unicode_2_utf8(utf8, lone);
  EXPECT_EQ(utf8,
            "a\xef\xbf\xbd"
            "b");
  CStrConv::utf8_2_unicode(wide, nullptr);
  EXPECT_EQ(wide, u"");
  CStrConv::unicode_2_utf8(utf8, nullptr);
  EXPECT_EQ(utf8, "");
}

TEST(MRTreeTest, AttributeObjectKeepsCopiesOfWhatItIsGiven) {
  MirelUNIT::CMRTree node(u"bob@corp.example");
  EXPECT_EQ(node.Jid(), u"bob@corp.example");
  MirelUNIT::CMRAttribute* attribute = node.GetAttribute(1, nullptr);
  ASSERT_NE(attribute, nullptr);
  EXPECT_EQ(node.GetAttribute(1, nullptr), attribute);
  EXPECT_EQ(node.GetAttribute(0, nullptr), nullptr);
  EXPECT_EQ(node.GetAttribute(2, nullptr), nullptr);

  auto info = std::make_unique<ResourceInfo>();
  std::memset(info.get(), 0, sizeof(ResourceInfo));
  std::u16string jid = u"bob@corp.example/pc";
  // u16string::copy writes no terminator; the zeroed record supplies it.
  jid.copy(info->fullJid, jid.size());
  info->reserved2[653] = 0x5A;  // the last byte is copied too
  EXPECT_NE(attribute->SetInfo(info.get()), 0);
  std::u16string label = u"label";
  EXPECT_NE(attribute->SetTextB(label.c_str()), 0);
  EXPECT_NE(attribute->SetTextA(u"a"), 0);
  // The sources are freed and changed before anything is read back, so an attribute that kept
  // pointers would be caught.
  info.reset();
  label = u"changed";

  const ResourceInfo stored = attribute->Info();
  EXPECT_EQ(std::u16string(stored.fullJid), jid);
  EXPECT_EQ(stored.reserved2[653], 0x5A);
  EXPECT_EQ(attribute->TextB(), u"label");
  EXPECT_EQ(attribute->TextA(), u"a");
  // A null record is refused, whereas null text is accepted and empties the field.
  EXPECT_EQ(attribute->SetInfo(nullptr), 0);
  EXPECT_NE(attribute->SetTextA(nullptr), 0);
  EXPECT_EQ(attribute->TextA(), u"");
}

// A host's own attribute object, as the harness records writes.
class RecordingAttribute : public MirelUNIT::CMRAttribute {
 public:
  // Counts the write, then forwards to the base so the text is still stored.
  int32_t SetTextA(const char16_t* text) override {
    ++writes;
    return CMRAttribute::SetTextA(text);
  }
  int writes = 0;
};

TEST(MRTreeTest, NodeHandsOutTheAttributeObjectItWasGiven) {
  auto recording = std::make_unique<RecordingAttribute>();
  // Taken before the move, which leaves the unique_ptr null. The node owns the object from then
  // on, so this pointer is good only while the node lives.
  RecordingAttribute* raw = recording.get();
  MirelUNIT::CMRTree node(u"bob@corp.example", std::move(recording));
  MirelUNIT::CMRAttribute* attribute = node.GetAttribute(1, nullptr);
  EXPECT_EQ(attribute, raw);
  // The call goes through the base pointer, so the count of 1 shows it reached the override.
  attribute->SetTextA(u"x");
  EXPECT_EQ(raw->writes, 1);
  EXPECT_EQ(raw->TextA(), u"x");
}

}  // namespace
