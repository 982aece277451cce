// Printing elements back to XML text: escaping, namespace declarations, and round trips.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "unit/xml/tree_dump.h"
#include "xml/xml_element.h"
#include "xml/xml_names.h"

namespace yxxml {
namespace {

using testing::Dump;
using testing::ParseDump;

// Parses a document, prints the tree or one child with Str() and compares the exact text or the
// tree it parses back to. The prefixes of the source are not kept: an element's namespace is
// written as a default declaration, and an attribute's namespace gets a generated prefix such as
// ns1. PrintsRoot covers whole documents, PrintsChildAlone covers a child taken out of the scope
// it inherited from, and RoundTrips and the last test check that printing loses nothing.
struct PrintCase {
  const char* name;
  const char* document;
  const char* printed;
};

void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class PrintsRoot : public ::testing::TestWithParam<PrintCase> {};

TEST_P(PrintsRoot, AsExpected) {
  // The case's document is only a way to build the tree, so spelling that the tree does not hold,
  // such as quote style or "<a></a>" against "<a/>", is gone before printing.
  auto root = XmlElement::Parse(GetParam().document);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Str(), GetParam().printed);
}

// AttributePrefixesGenerated reuses ns1 on b because the binding from a is still in scope, while
// SiblingBindingsDoNotLeak has to declare again on c and goes on to ns2. An attribute in the
// default namespace still needs a prefix, since a default declaration does not apply to
// attributes. Newline and tab are written as references in attributes only, where a parser would
// turn them into spaces; a carriage return needs it in text too. In CdataEndInText "]]" and ">"
// join into "]]>", which may not stand in text unescaped.
INSTANTIATE_TEST_SUITE_P(
    XmlPrintTest, PrintsRoot,
    ::testing::Values(
        PrintCase{"NoNamespace", "<a x='1'/>", "<a x=\"1\"/>"},
        PrintCase{"OwnNamespaceDeclared", "<iq xmlns='jabber:client' type='result'/>",
                  "<iq xmlns=\"jabber:client\" type=\"result\"/>"},
        PrintCase{"PrefixBecomesDefault", "<p:a xmlns:p='u'><p:b/></p:a>",
                  "<a xmlns=\"u\"><b/></a>"},
        PrintCase{"InheritedNamespaceNotRepeated", "<a xmlns='u'><b><c/></b></a>",
                  "<a xmlns=\"u\"><b><c/></b></a>"},
        PrintCase{"ChildLeavingNamespace", "<a xmlns='u'><b xmlns=''><c/></b><d/></a>",
                  "<a xmlns=\"u\"><b xmlns=\"\"><c/></b><d/></a>"},
        PrintCase{"ChildInOtherNamespace", "<a xmlns='u'><b xmlns='v'/><c/></a>",
                  "<a xmlns=\"u\"><b xmlns=\"v\"/><c/></a>"},
        PrintCase{"AttributePrefixesGenerated",
                  "<a xmlns:p='u' xmlns:q='v' p:x='1' q:y='2' z='3'><b p:w='4'/></a>",
                  "<a xmlns:ns1=\"u\" ns1:x=\"1\" xmlns:ns2=\"v\" ns2:y=\"2\" z=\"3\">"
                  "<b ns1:w=\"4\"/></a>"},
        PrintCase{"AttributeInDefaultNamespaceStillPrefixed", "<p:a xmlns:p='u' p:x='1'/>",
                  "<a xmlns=\"u\" xmlns:ns1=\"u\" ns1:x=\"1\"/>"},
        PrintCase{"SiblingBindingsDoNotLeak",
                  "<a><b xmlns:p='u' p:x='1'/><c xmlns:p='u' p:y='2'/></a>",
                  "<a><b xmlns:ns1=\"u\" ns1:x=\"1\"/><c xmlns:ns2=\"u\" ns2:y=\"2\"/></a>"},
        PrintCase{"XmlNamespaceHasItsPrefix", "<a xml:lang='en'><xml:b/></a>",
                  "<a xml:lang=\"en\"><xml:b/></a>"},
        PrintCase{"TextEscaped", "<a>&amp;&lt;&gt;'\"&#13;\n\t</a>",
                  "<a>&amp;&lt;&gt;'\"&#13;\n\t</a>"},
        PrintCase{"CdataEndInText", "<a><![CDATA[]]]]><![CDATA[>]]></a>", "<a>]]&gt;</a>"},
        PrintCase{"AttributeEscaped", "<a v='&amp;&lt;&gt;&apos;\"&#13;&#10;&#9;'/>",
                  "<a v=\"&amp;&lt;&gt;&apos;&quot;&#13;&#10;&#9;\"/>"},
        PrintCase{"NamespaceValueEscaped", "<a xmlns='u?a=1&amp;b=&quot;2&quot;'/>",
                  "<a xmlns=\"u?a=1&amp;b=&quot;2&quot;\"/>"},
        PrintCase{"Utf8Verbatim", "<a v='\xC3\xA9'>\xE4\xB8\xAD\xE6\x96\x87</a>",
                  "<a v=\"\xC3\xA9\">\xE4\xB8\xAD\xE6\x96\x87</a>"},
        PrintCase{"EmptyElementWithoutText", "<a></a>", "<a/>"}),
    [](const auto& info) { return std::string(info.param.name); });

struct AloneCase {
  const char* name;
  const char* document;
  QName child;
  const char* printed;
};

void PrintTo(const AloneCase& c, std::ostream* os) { *os << c.name; }

class PrintsChildAlone : public ::testing::TestWithParam<AloneCase> {};

// Str() on a child starts with no declarations in scope, so whatever the child took from its
// ancestors has to be written on the child itself.
TEST_P(PrintsChildAlone, WithTheNamespacesItInherited) {
  auto root = XmlElement::Parse(GetParam().document);
  ASSERT_NE(root, nullptr);
  const XmlElement* child = root->FirstNamed(GetParam().child);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->Str(), GetParam().printed);
  // The exact text alone would not show that the names survive, so the output is also parsed as a
  // document of its own.
  EXPECT_EQ(ParseDump(child->Str()), Dump(*child));
}

// In AdDeclaredOnIq the t element takes jabber:client from iq; once ad declares yx:ad as the
// default, t must declare its own namespace. NoNamespaceUnderDefault prints no xmlns="" because,
// without the parent, there is no default to undo.
INSTANTIATE_TEST_SUITE_P(
    XmlPrintTest, PrintsChildAlone,
    ::testing::Values(
        AloneCase{"AdWithOwnDeclaration",
                  "<iq xmlns='jabber:client' type='result'>"
                  "<ad xmlns='yx:ad' n='1'><img>x</img></ad></iq>",
                  QName("yx:ad", "ad"), "<ad xmlns=\"yx:ad\" n=\"1\"><img>x</img></ad>"},
        AloneCase{"AdDeclaredOnIq",
                  "<iq xmlns='jabber:client' xmlns:a='yx:ad'><a:ad><a:img/><t/></a:ad></iq>",
                  QName("yx:ad", "ad"),
                  "<ad xmlns=\"yx:ad\"><img/><t xmlns=\"jabber:client\"/></ad>"},
        AloneCase{"DefaultInheritedFromIq", "<iq xmlns='jabber:client'><query v='1'/></iq>",
                  QName("jabber:client", "query"), "<query xmlns=\"jabber:client\" v=\"1\"/>"},
        AloneCase{"PrefixedAncestor",
                  "<p:x xmlns:p='yx:ad' xmlns:q='u'><p:ad q:k='1'><p:i q:j='2'/></p:ad></p:x>",
                  QName("yx:ad", "ad"),
                  "<ad xmlns=\"yx:ad\" xmlns:ns1=\"u\" ns1:k=\"1\"><i ns1:j=\"2\"/></ad>"},
        AloneCase{"NoNamespaceUnderDefault", "<a xmlns='u'><b xmlns=''><c/></b></a>",
                  QName("", "b"), "<b><c/></b>"}),
    [](const auto& info) { return std::string(info.param.name); });

class RoundTrips : public ::testing::TestWithParam<const char*> {};

TEST_P(RoundTrips, PrintThenParseGivesTheSameTree) {
  auto first = XmlElement::Parse(GetParam());
  ASSERT_NE(first, nullptr);
  const std::string printed = first->Str();
  auto second = XmlElement::Parse(printed);
  // Prints the text on failure, because a refusal here means that the printer wrote something that
  // is not well-formed.
  ASSERT_NE(second, nullptr) << printed;
  EXPECT_EQ(Dump(*second), Dump(*first)) << printed;
  // The first output may differ from the source in prefixes and quotes, so the text is compared
  // only from the first printing to the second, where it must be stable.
  EXPECT_EQ(second->Str(), printed);
}

// The inputs mix what the exact cases test singly: characters that need escaping, a default
// namespace switched off and on again at each level, and one prefix bound to different namespaces
// at different depths.
INSTANTIATE_TEST_SUITE_P(
    XmlPrintTest, RoundTrips,
    ::testing::Values(
        "<iq xmlns='jabber:client' type='result' id='a&amp;b' from='u@d/r' to='v@d'>"
        "<yx xmlns='yx:kbs'><kb id='1'>Name &lt;one&gt;</kb><kb id='2'/></yx></iq>",
        "<iq xmlns='jabber:client' xmlns:s='urn:x' s:flag='on'><s:q xmlns='yx:ad'>"
        "<ad xmlns:t='urn:y' t:a='1' s:b='2'>text<i xmlns=''>x</i></ad></s:q></iq>",
        "<a v='&apos;&quot;&lt;&gt;&amp;&#9;&#10;&#13;'>'\"&lt;&gt;&amp;&#13;\n\t</a>",
        "<a>  lead <b> inner </b> tail  </a>",
        "<a><![CDATA[<not>&an;element]]></a>",
        "<a xml:lang='zh' xml:space='preserve'><b xml:lang=''/></a>",
        "<a xmlns='u'><b xmlns=''><c xmlns='u'><d xmlns=''/></c></b></a>",
        "<p:a xmlns:p='u'><p:b xmlns:p='v' p:x='1'><p:c p:y='2'/></p:b><p:d p:z='3'/></p:a>",
        "<\xE5\x90\x8D v='\xC3\xA9\xF0\x9F\x98\x80'>\xE4\xB8\xAD\xE6\x96\x87</\xE5\x90\x8D>",
        "<a xmlns='with space &amp; &lt;'/>"));

TEST(XmlPrintTest, BuiltTreePrintsToTheSameTree) {
  XmlElement iq(QN_IQ);
  iq.SetAttr(QN_TYPE, "get");
  iq.SetAttr(QN_ID, "old");
  iq.SetAttr(QN_ID, "q<1>&\"'");  // replaces, keeps its place
  iq.SetAttr(QName("urn:a", "x"), "1");
  // The item added below has no namespace, so under this element's default its printed form has to
  // switch the default off.
  XmlElement* query = iq.AddElement(std::make_unique<XmlElement>(QName("yx:kbs", "yx")));
  query->AddText("a&b");
  query->AddText("<c>");
  XmlElement* item = query->AddElement(std::make_unique<XmlElement>(QName("", "item")));
  // Written raw, these three characters would come back as spaces, so the comparison after
  // printing depends on their being escaped.
  item->SetAttr(QName("urn:a", "y"), "\r\n\t");
  item->AddText("\xE4\xB8\xAD\r");

  // The expected picture is spelled out so that a mistake in building the tree is not hidden by
  // the round trips below, which compare the tree only with itself.
  EXPECT_EQ(Dump(iq),
            "{jabber:client}iq[type=get id=q<1>&\"' {urn:a}x=1]"
            "({yx:kbs}yx('a&b<c>' item[{urn:a}y=\r\n\t]('\xE4\xB8\xAD\r')))");
  EXPECT_EQ(ParseDump(iq.Str()), Dump(iq));
  // Printed alone, item can no longer use the prefix declared on iq for urn:a and must declare one
  // itself.
  EXPECT_EQ(ParseDump(item->Str()), Dump(*item));
}

}  // namespace
}  // namespace yxxml
