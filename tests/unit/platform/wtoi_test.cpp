#include "platform/wtoi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace yxplatform {
namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

TEST(WtoiTest, ReadsTheLeadingDecimalNumber) {
  struct Case {
    const char16_t* text;
    int32_t expected;
  };
  const Case cases[] = {
      {u"  42", 42},
      {u"-7x", -7},
      {u"+3", 3},
      {u"abc", 0},
      {u"", 0},
      {u"\t12", 12},
      {u"\n\v\f\r 9", 9},
      {u"86400", 86400},
      {u"0", 0},
      {u"-0", 0},
      {u"007", 7},
      {u"12 34", 12},
      {u"3.9", 3},
      {u"0x1A", 0},
      {u"- 5", 0},
      {u"+-3", 0},
      {u"--3", 0},
      {u"+", 0},
      {u"-", 0},
      {u"   ", 0},
      {u"x12", 0},
      // Decimal digits of other scripts count, as the C run-time reads them; other numerals and
      // letters do not.
      {u"\u0663", 3},
      {u"\uFF11\uFF12", 12},
      {u"4\u0966\u0E59", 409},
      {u"\u2163", 0},   // a Roman numeral
      {u"\u00B2", 0},   // a superscript
      {u"\uFF10x", 0},
      {u"\u3000\u00A07", 7},  // the run-time's spaces
      {u"\u0085" u"7", 0},
      {u"\u200B" u"7", 0},  // a zero-width space is no space
      {u"2147483647", kMax},
      {u"-2147483648", kMin},
      {u"2147483648", kMax},
      {u"-2147483649", kMin},
      {u"4294967296", kMax},
      {u"-4294967297", kMin},
      {u"99999999999999999999999999", kMax},
      {u"-99999999999999999999999999", kMin},
      {u"000000000000000000002147483647", kMax},
      {u"00000000000000000000000000012", 12},
      {u"2147483647999", kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text #" << (&c - cases));
    EXPECT_EQ(Wtoi(c.text), c.expected);
  }
}

TEST(WtoiTest, NullTextIsZero) { EXPECT_EQ(Wtoi(nullptr), 0); }

TEST(WtoiTest, StopsAtTheTerminator) {
  // Digits after the terminator are not part of the text.
  const char16_t text[] = {u'5', u'\0', u'7', u'\0'};
  EXPECT_EQ(Wtoi(text), 5);
  const std::u16string longDigits(100000, u'9');
  EXPECT_EQ(Wtoi(longDigits.c_str()), kMax);
}

}  // namespace
}  // namespace yxplatform
