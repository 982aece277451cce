// ASCII text skips the conversion tables only where the code page writes ASCII as ASCII: a code
// page that does not (EBCDIC) still converts it through its tables, and a stateful one still
// shifts for the characters that need it.
#include <gtest/gtest.h>

#include <string>

#include "platform/code_page.h"

namespace yxplatform {
namespace {

class CodePageAsciiTest : public testing::Test {
 protected:
  void SetUp() override { saved_ = AnsiCodePage(); }
  void TearDown() override { EXPECT_TRUE(SetAnsiCodePage(saved_.c_str())); }

 private:
  std::string saved_;
};

TEST_F(CodePageAsciiTest, AsciiConvertsAsTheCodePageWritesIt) {
  struct Case {
    const char* codePage;
    std::u16string wide;
    std::string narrow;
  };
  const Case cases[] = {
      {"IBM037", u"name=1", "\x95\x81\x94\x85\x7E\xF1"},
      {"CP1252", u"name=1", "name=1"},
      {"CP1252", u"name=é", "name=\xE9"},
      {"ISO-2022-JP", u"id", "id"},
      {"ISO-2022-JP", u"a\u3042b", "a\x1B$B$\"\x1B(Bb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    ASSERT_TRUE(SetAnsiCodePage(c.codePage));
    EXPECT_EQ(WideToAnsi(c.wide), c.narrow);
    EXPECT_EQ(AnsiToWide(c.narrow), c.wide);
  }
}

}  // namespace
}  // namespace yxplatform
