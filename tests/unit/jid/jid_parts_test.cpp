// Cutting a contact's full JID the host's way: into the parts the contact tree looks nodes up
// by, and into the name a resource answer lists.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "host/contact_records.h"
#include "jid/jid_parts.h"

using yxprop::SplitJid;
using yxprop::ResourceNameOf;

namespace {

template <size_t N>
std::u16string FieldOf(const char16_t (&field)[N]) {
  size_t length = 0;
  while (length < N && field[length] != u'\0') ++length;
  EXPECT_LT(length, N) << "field not terminated";
  return std::u16string(field, length);
}

std::u16string Repeat(char16_t c, size_t count) { return std::u16string(count, c); }

TEST(SplitJidTest, FieldsTakeTheirPartsCutToFit) {
  struct Case {
    std::u16string jid;
    std::u16string user;
    std::u16string domain;
    std::u16string resource;
  };
  const Case cases[] = {
      {u"alice@example.com/pc", u"alice", u"@example.com", u"pc"},
      {u"alice@example.com", u"alice", u"@example.com", u""},
      {u"alice", u"alice", u"", u""},
      {u"alice/pc", u"alice/pc", u"", u""},  // no at sign: the whole text is the user
      {u"", u"", u"", u""},
      {u"@example.com/pc", u"", u"@example.com", u"pc"},
      {u"alice@", u"alice", u"@", u""},
      {u"alice@example.com/", u"alice", u"@example.com", u""},
      {u"alice@example.com/pc/2", u"alice", u"@example.com", u"pc/2"},
      {u"a@b@c/r", u"a", u"@b@c", u"r"},
      {u"alice/x@example.com/pc", u"alice/x", u"@example.com", u"pc"},  // slash before the at sign
      {u"alice@example.com/" + Repeat(u'r', 40), u"alice", u"@example.com", Repeat(u'r', 32)},
      {u"alice@example.com/" + Repeat(u'r', 32), u"alice", u"@example.com", Repeat(u'r', 32)},
      {Repeat(u'u', 70) + u"@example.com/pc", Repeat(u'u', 64), u"@example.com", u"pc"},
      {Repeat(u'u', 70), Repeat(u'u', 64), u"", u""},
      {u"alice@" + Repeat(u'd', 80) + u"/pc", u"alice", u"@" + Repeat(u'd', 63), u"pc"},
      {u"alice@" + Repeat(u'd', 80), u"alice", u"@" + Repeat(u'd', 63), u""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    JidParts parts;
    std::memset(&parts, 0x5A, sizeof parts);  // leftovers of an earlier use must not show
    SplitJid(c.jid.c_str(), &parts);
    EXPECT_EQ(FieldOf(parts.user), c.user) << "case " << i;
    EXPECT_EQ(FieldOf(parts.domain), c.domain) << "case " << i;
    EXPECT_EQ(FieldOf(parts.resource), c.resource) << "case " << i;
  }
}

TEST(SplitJidTest, TextFieldsAreZeroedBehindTheTextAndTheRestIsLeftAlone) {
  JidParts parts;
  std::memset(&parts, 0x5A, sizeof parts);
  SplitJid(u"a@b/c", &parts);
  for (size_t i = 1; i < std::size(parts.user); ++i) EXPECT_EQ(parts.user[i], 0) << i;
  for (size_t i = 2; i < std::size(parts.domain); ++i) EXPECT_EQ(parts.domain[i], 0) << i;
  for (size_t i = 1; i < std::size(parts.resource); ++i) EXPECT_EQ(parts.resource[i], 0) << i;
  // The rest of the record belongs to whoever filled it.
  EXPECT_EQ(parts.reserved1[0], 0x5A);
  EXPECT_EQ(parts.reserved2[0], 0x5A);
}

TEST(SplitJidTest, NullJidGivesEmptyFieldsAndNullPartsIsIgnored) {
  JidParts parts;
  std::memset(&parts, 0x5A, sizeof parts);
  SplitJid(nullptr, &parts);
  EXPECT_EQ(FieldOf(parts.user), u"");
  EXPECT_EQ(FieldOf(parts.domain), u"");
  EXPECT_EQ(FieldOf(parts.resource), u"");
  SplitJid(u"a@b/c", nullptr);
}

// The last slash, not the first, starts the name; a slash in front is no separator.
TEST(ResourceNameOfTest, TakesTheTextAfterTheLastSlashPastTheFirstCharacter) {
  struct Case {
    std::u16string_view fullJid;
    std::u16string_view name;
  };
  const Case cases[] = {
      {u"bob@example.com/pc", u"pc"},      {u"bob@example.com/pc/2", u"2"},
      {u"bob@example.com", u"bob@example.com"}, {u"bob@example.com/", u""},
      {u"/pc", u"/pc"},                    {u"//pc", u"pc"},
      {u"", u""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ResourceNameOf(cases[i].fullJid), cases[i].name) << "case " << i;
  }
}

}  // namespace
