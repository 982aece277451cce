// The XML document with a current position: navigation, what it reads of the current element,
// the document text kept as given, and the documents it refuses.
#include "host/markup.h"
#include "hostlib/markup_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The tests use CMarkup as a cursor over a parsed document. SetDoc parses and puts the position
// before the top element, FindElem moves forward to the next match at the same level, IntoElem
// opens the level below with nothing current yet, and OutOfElem makes the parent current again.
// The MarkupTest cases each start from a fresh load of this document, while the MarkupDocTest
// cases load their own to check that text is kept unit for unit, that UTF-16 is read correctly,
// and that refused input leaves nothing behind.
constexpr const char16_t* kDoc =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    u"<yx xmlns=\"yx:acl\" ver=\"2\">\n"
    u"  <acl a=\"1\" b=\"&amp;&lt;\"><x>1</x></acl>\n"
    u"  <corp><sn>S-1</sn></corp>\n"
    u"  <acl><y/></acl>\n"
    u"  <yx:item>pre<b>bold</b>post &amp; <![CDATA[<raw>]]></yx:item>\n"
    u"</yx>\n";

// The names FindElem(name) visits at the current level, in order.
std::vector<std::u16string> Visit(CMarkup& markup, const char16_t* name) {
  // Each call searches on from the last match, so the loop ends when the level has no more, with
  // the position left on the last element found.
  std::vector<std::u16string> names;
  while (markup.FindElem(name)) names.push_back(markup.GetTagName());
  return names;
}

class MarkupTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on an unloaded
  // document.
  void SetUp() override { ASSERT_TRUE(markup_.SetDoc(kDoc)); }
  // Steps into the top-level `yx` element.
  void IntoTop() {
    ASSERT_TRUE(markup_.FindElem(u"yx"));
    ASSERT_TRUE(markup_.IntoElem());
  }
  CMarkup markup_;
};

TEST_F(MarkupTest, FindElemWalksTheLevelByNameOrAny) {
  struct Case {
    const char16_t* name;
    std::vector<std::u16string> visited;
  };
  // A null name and an empty one both match any element.
  const Case cases[] = {
      {nullptr, {u"acl", u"corp", u"acl", u"yx:item"}},
      {u"", {u"acl", u"corp", u"acl", u"yx:item"}},
      {u"acl", {u"acl", u"acl"}},
      {u"yx:item", {u"yx:item"}},  // the prefix is part of the name
      {u"item", {}},
      {u"x", {}},  // a grandchild is not at this level
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name ? "named" : "any") + " " + std::to_string(c.visited.size()));
    // The previous case left the position inside the top element, where IntoTop would not find yx.
    markup_.ResetPos();
    IntoTop();
    EXPECT_EQ(Visit(markup_, c.name), c.visited);
  }
}

TEST_F(MarkupTest, FindElemGoesOnFromTheCurrentElement) {
  IntoTop();
  ASSERT_TRUE(markup_.FindElem(u"corp"));
  // Searching continues after "corp": the first "acl" is behind it.
  ASSERT_TRUE(markup_.FindElem(u"acl"));
  EXPECT_TRUE(markup_.HasChildElem());
  ASSERT_TRUE(markup_.IntoElem());
  ASSERT_TRUE(markup_.FindElem());
  // Only the second acl holds a y, which shows that the search did not wrap around to the first.
  EXPECT_EQ(markup_.GetTagName(), u"y");
  ASSERT_TRUE(markup_.OutOfElem());
  // A failed search leaves the position where it was.
  EXPECT_FALSE(markup_.FindElem(u"corp"));
  EXPECT_EQ(markup_.GetTagName(), u"acl");
  // Goes on from the second acl, as if the failed search had not happened.
  ASSERT_TRUE(markup_.FindElem());
  EXPECT_EQ(markup_.GetTagName(), u"yx:item");
}

TEST_F(MarkupTest, IntoAndOutOfElemMoveBetweenLevels) {
  EXPECT_FALSE(markup_.IntoElem());   // no current element yet
  EXPECT_FALSE(markup_.OutOfElem());  // already at the top
  IntoTop();
  ASSERT_TRUE(markup_.FindElem(u"acl"));
  ASSERT_TRUE(markup_.IntoElem());
  // IntoElem needs a current element, and entering a level does not select its first child.
  EXPECT_FALSE(markup_.IntoElem());  // before the first child: nothing current
  ASSERT_TRUE(markup_.FindElem(u"x"));
  ASSERT_TRUE(markup_.IntoElem());  // into an element without children: an empty level
  EXPECT_FALSE(markup_.FindElem());
  // An empty level counts as a level: it takes its own OutOfElem to get back to x.
  ASSERT_TRUE(markup_.OutOfElem());
  EXPECT_EQ(markup_.GetTagName(), u"x");
  ASSERT_TRUE(markup_.OutOfElem());
  EXPECT_EQ(markup_.GetTagName(), u"acl");
  ASSERT_TRUE(markup_.OutOfElem());
  EXPECT_EQ(markup_.GetTagName(), u"yx");
  EXPECT_FALSE(markup_.OutOfElem());
  EXPECT_FALSE(markup_.FindElem());  // a document has one top-level element

  // Puts the position before the top element again, so the yx already passed can be found once
  // more.
  markup_.ResetPos();
  ASSERT_TRUE(markup_.FindElem());
  EXPECT_EQ(markup_.GetTagName(), u"yx");
}

TEST_F(MarkupTest, ReadsTextAndAttributesOfTheCurrentElement) {
  // Reads without a current element give empty text or false rather than failing.
  EXPECT_EQ(markup_.GetTagName(), u"");  // nothing current
  EXPECT_EQ(markup_.GetData(), u"");
  EXPECT_FALSE(markup_.HasChildElem());
  EXPECT_FALSE(markup_.GetAttribAt(0, nullptr, nullptr));

  ASSERT_TRUE(markup_.FindElem());
  // Without namespace processing the declaration is an attribute like any other.
  EXPECT_EQ(markup_.GetAttrib(u"xmlns"), u"yx:acl");
  EXPECT_EQ(markup_.GetAttrib(u"ver"), u"2");
  // A missing attribute reads the same as one with an empty value; GetAttribAt can tell them
  // apart.
  EXPECT_EQ(markup_.GetAttrib(u"missing"), u"");
  ASSERT_TRUE(markup_.IntoElem());

  ASSERT_TRUE(markup_.FindElem(u"acl"));
  std::u16string name;
  std::u16string value;
  // Indexes start at 0, so 1 is the second attribute, b, and its value comes back with the
  // entities decoded.
  ASSERT_TRUE(markup_.GetAttribAt(1, &name, &value));
  EXPECT_EQ(name, u"b");
  EXPECT_EQ(value, u"&<");
  EXPECT_FALSE(markup_.GetAttribAt(2, &name, &value));
  // Either output may be null when the caller does not want it.
  EXPECT_TRUE(markup_.GetAttribAt(0, nullptr, &value));
  EXPECT_EQ(value, u"1");

  ASSERT_TRUE(markup_.FindElem(u"yx:item"));
  // Only the text directly inside, its pieces joined; entities and CDATA as their characters.
  EXPECT_EQ(markup_.GetData(), u"prepost & <raw>");
  EXPECT_TRUE(markup_.HasChildElem());
  ASSERT_TRUE(markup_.IntoElem());
  ASSERT_TRUE(markup_.FindElem());
  EXPECT_EQ(markup_.GetData(), u"bold");
  EXPECT_FALSE(markup_.HasChildElem());
}

TEST(MarkupDocTest, GetDocGivesTheTextExactlyAsGiven) {
  // These hold what writing the tree out again would tend to change: CRLF line ends, single
  // quotes, comments, and space inside tags and outside the top element.
  const std::u16string texts[] = {
      kDoc,
      u"<?xml version='1.0'?>\r\n<!-- note -->\t<a\n b = 'x' >  <c/>  </a>\n\n",
      u"\r\n  <a>\r\n</a>  ",
      u"<a>\u00e9\u4e2d\U0001F600</a>",
      u"<a/>",
  };
  for (const std::u16string& text : texts) {
    CMarkup markup;
    ASSERT_TRUE(markup.SetDoc(text.c_str()));
    EXPECT_EQ(markup.GetDoc(), text);
  }
}

TEST(MarkupDocTest, NonAsciiNamesAndTextRoundTrip) {
  CMarkup markup;
  ASSERT_TRUE(markup.SetDoc(u"<r><\u540d k\u00e9=\"\u00fc\">\u4e2d\U0001F600</\u540d></r>"));
  ASSERT_TRUE(markup.FindElem());
  ASSERT_TRUE(markup.IntoElem());
  ASSERT_TRUE(markup.FindElem(u"\u540d"));
  EXPECT_EQ(markup.GetData(), u"\u4e2d\U0001F600");
  EXPECT_EQ(markup.GetAttrib(u"k\u00e9"), u"\u00fc");
}

TEST(MarkupDocTest, ALoneSurrogateReadsAsReplacementButIsKeptInTheDoc) {
  const std::u16string text = std::u16string(u"<a>x") + char16_t(0xD800) + u"y</a>";
  CMarkup markup;
  ASSERT_TRUE(markup.SetDoc(text.c_str()));
  EXPECT_EQ(markup.GetDoc(), text);
  ASSERT_TRUE(markup.FindElem());
  // Reading replaces the bad unit with U+FFFD, while the stored text above still has it.
  EXPECT_EQ(markup.GetData(), u"x\uFFFDy");
}

TEST(MarkupDocTest, TextSurvivesAtEveryAlignment) {
  // Non-ASCII units, pairs and lone surrogates at every offset within a block of four units.
  const std::u16string pieces[] = {
      u"\u00e9",
      u"\u4e2d",
      u"\U0001F600",
      std::u16string(1, char16_t(0xDBFF)),
      std::u16string(1, char16_t(0xDC00)),
      std::u16string(u"\U0001F600").substr(0, 1) + u"z",
  };
  for (const std::u16string& piece : pieces) {
    // The tag takes three units, so the piece starts at units 3 to 8 of the document. That covers
    // each place in a block of four, and at unit 3 a pair is split across two blocks.
    for (size_t offset = 0; offset < 6; ++offset) {
      const std::u16string text = std::u16string(offset, u'a') + piece + u"bcdefgh";
      CMarkup markup;
      ASSERT_TRUE(markup.SetDoc((u"<t>" + text + u"</t>").c_str()));
      ASSERT_TRUE(markup.FindElem());
      std::u16string expected = text;
      for (char16_t& c : expected) {
        // The size check spares the valid pair: its two halves are in the surrogate range as well
        // but must come back unchanged.
        if (c >= 0xD800 && c <= 0xDFFF && piece.size() == 1) c = 0xFFFD;  // a lone surrogate
      }
      // The first half of a pair followed by z: only that half is replaced, and z must not be
      // swallowed as its partner.
      if (piece.size() == 2 && piece[1] == u'z') expected[offset] = 0xFFFD;
      EXPECT_EQ(markup.GetData(), expected) << "offset " << offset;
    }
  }
}

TEST(MarkupDocTest, TheDeclaredEncodingIsIgnored) {
  // The text arrives as UTF-16; a declaration naming another encoding must not reinterpret it.
  CMarkup markup;
  // U+4E2D does not exist in ISO-8859-1, so it could not come back intact if the declaration were
  // followed.
  ASSERT_TRUE(markup.SetDoc(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\u00e9\u4e2d</a>"));
  ASSERT_TRUE(markup.FindElem(u"a"));
  EXPECT_EQ(markup.GetData(), u"\u00e9\u4e2d");
}

// Nested(2) gives <e><e></e></e>, so the depth counts the top element too.
std::u16string Nested(size_t depth) {
  std::u16string text;
  for (size_t i = 0; i < depth; ++i) text += u"<e>";
  for (size_t i = 0; i < depth; ++i) text += u"</e>";
  return text;
}

TEST(MarkupDocTest, RefusedTextsLeaveAnEmptyDocument) {
  struct Case {
    const char* label;
    std::u16string text;
  };
  // The doctype case declares no entities, so the doctype alone is enough for a refusal. The last
  // text is one level deeper than the 256 that are accepted.
  const Case cases[] = {
      {"empty", u""},
      {"text only", u"just text"},
      {"declaration after white space", u" <?xml version=\"1.0\"?><a/>"},
      {"unclosed", u"<a><b></a>"},
      {"two top-level elements", u"<a/><b/>"},
      {"undefined entity", u"<a>&bogus;</a>"},
      {"doctype", u"<!DOCTYPE a><a/>"},
      {"entity expansion",
       u"<!DOCTYPE a [<!ENTITY x \"xxxxxxxxxx\"><!ENTITY y \"&x;&x;&x;&x;&x;\">]><a>&y;</a>"},
      {"external entity", u"<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>"},
      {"too deep", Nested(257)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CMarkup markup;
    // A good document goes in first, so the checks below show that a refused text also discards
    // what was loaded before.
    ASSERT_TRUE(markup.SetDoc(u"<old><child/></old>"));
    EXPECT_FALSE(markup.SetDoc(c.text.c_str()));
    EXPECT_EQ(markup.GetDoc(), u"");
    EXPECT_FALSE(markup.FindElem());
    EXPECT_FALSE(markup.IntoElem());
  }
  CMarkup markup;
  EXPECT_FALSE(markup.SetDoc(nullptr));
}

TEST(MarkupDocTest, DepthUpToTheLimitIsRead) {
  CMarkup markup;
  ASSERT_TRUE(markup.SetDoc(Nested(256).c_str()));
  size_t depth = 0;
  // Each round goes one level down; the loop ends in the empty level inside the innermost element,
  // after 256 finds.
  while (markup.FindElem(u"e")) {
    ++depth;
    ASSERT_TRUE(markup.IntoElem());
  }
  EXPECT_EQ(depth, 256u);
}

TEST(MarkupDocTest, OversizedTextIsRefused) {
  std::u16string text = u"<a>";
  // The x run alone fills the limit and the tags add 7 units. The text is well formed, so size is
  // the only ground for refusing it.
  text.append(CMarkup::kMaxDocumentUnits, u'x');
  text += u"</a>";
  CMarkup markup;
  EXPECT_FALSE(markup.SetDoc(text.c_str()));
  EXPECT_EQ(markup.GetDoc(), u"");
}

// A document may hold as many elements as a stanza (the root included), and may take no more
// memory than its budget: what is beyond either is refused whole, as the element layer refuses
// a stanza.
TEST(MarkupDocTest, ElementsAndMemoryBeyondTheBudgetAreRefused) {
  const auto document = [](size_t children, std::u16string_view child) {
    std::u16string text = u"<yx>";
    text.reserve(children * child.size() + 16);
    for (size_t i = 0; i < children; ++i) text += child;
    return text + u"</yx>";
  };
  const size_t most = yxhost::MarkupTree::kMaxElements;
  struct Case {
    const char* name;
    std::u16string text;
    bool taken;
  };
  const Case cases[] = {
      {"as many elements as may be", document(most - 1, u"<v>xxxx</v>"), true},
      {"one element more", document(most, u"<v>xxxx</v>"), false},
      {"empty elements within the allowance", document(20000, u"<e/>"), true},
      {"empty elements beyond it", document(100000, u"<e/>"), false},
      {"few elements of long text", document(4, u"<v>" + std::u16string(1u << 20, u'x') + u"</v>"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMarkup markup;
    EXPECT_EQ(markup.SetDoc(c.text.c_str()), c.taken);
    EXPECT_EQ(markup.GetDoc().empty(), !c.taken);
  }
}

TEST(MarkupDocTest, ANewDocumentStartsAtTheTop) {
  CMarkup markup;
  ASSERT_TRUE(markup.SetDoc(u"<a><b/></a>"));
  ASSERT_TRUE(markup.FindElem());
  ASSERT_TRUE(markup.IntoElem());
  ASSERT_TRUE(markup.FindElem());
  // Loaded while the position is on b, one level down. The failing OutOfElem below shows that the
  // old depth is forgotten.
  ASSERT_TRUE(markup.SetDoc(u"<c><d/></c>"));
  EXPECT_FALSE(markup.OutOfElem());
  ASSERT_TRUE(markup.FindElem());
  EXPECT_EQ(markup.GetTagName(), u"c");
  EXPECT_EQ(markup.GetDoc(), u"<c><d/></c>");
}

}  // namespace
