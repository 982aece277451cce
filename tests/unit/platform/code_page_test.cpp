/*
 * Checks conversion between UTF-16 and the process's ANSI code page, and between UTF-16 and UTF-8,
 * with tables of exact bytes, long texts and random input. The code page is state that all threads
 * share unless one takes its own, so the tests that set it run in a fixture that saves the name
 * and sets it back. They set a page first and convert after that, because the same text gives
 * other bytes under another page. The UTF-8 tests depend on no code page and use no fixture.
 */
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "thread_code_page.h"

namespace yxplatform {
namespace {

// Every test leaves the process's code page as it found it.
class CodePageTest : public testing::Test {
 protected:
  void SetUp() override { saved_ = AnsiCodePage(); }
  void TearDown() override { EXPECT_TRUE(SetAnsiCodePage(saved_.c_str())); }

 private:
  std::string saved_;
};

std::u16string Units(std::initializer_list<char16_t> units) { return std::u16string(units); }

// GB18030 is a conversion of iconv's; on Windows it can never be the ANSI code page (and Wine
// lacks it), so a system may refuse it. Every other code page here exists everywhere.
bool SystemMayLack(const char* codePage) { return std::string_view(codePage) == "GB18030"; }

// Walks the units and accepts a high surrogate only with a low one right behind it. D83D DE00
// passes as a pair; in D83D D83D DE00 the first unit is followed by another high one, so the
// answer is true.
bool HasLoneSurrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // The test for the end comes first, so that text[i + 1] is never read past the last unit.
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return true;
      // Steps over the low half of the pair, which the next round would otherwise report as lone.
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

TEST_F(CodePageTest, DefaultIsAUsableName) {
  const std::string name = AnsiCodePage();
  EXPECT_FALSE(name.empty());
  // The name reported must also be accepted, since the fixture puts the code page back by that
  // name after each test.
  EXPECT_TRUE(SetAnsiCodePage(name.c_str()));
  EXPECT_EQ(AnsiCodePage(), name);
  EXPECT_EQ(AnsiToWide("plain ascii"), u"plain ascii");
  EXPECT_EQ(WideToAnsi(u"plain ascii"), "plain ascii");
}

// A run of the suite under a chosen system code page names it, so that a run meant for one code
// page cannot pass under another.
TEST_F(CodePageTest, DefaultIsTheSystemCodePageTheRunAsksFor) {
  // An unset variable skips the test, while a set one is compared exactly as it is spelled.
  const char* expected = std::getenv("YXPROP_EXPECT_ANSI_CODE_PAGE");
  if (expected == nullptr) GTEST_SKIP() << "YXPROP_EXPECT_ANSI_CODE_PAGE names no code page";
  EXPECT_EQ(AnsiCodePage(), expected);
}

TEST_F(CodePageTest, TextRoundTripsThroughTheCodePage) {
  struct Case {
    const char* codePage;
    std::u16string wide;
    std::string narrow;
  };
  // Some literals are split because a hex escape takes in every hex digit that follows: unsplit,
  // the b after \xD0 would become part of the escape.
  const Case cases[] = {
      {"CP936", u"中文", "\xD6\xD0\xCE\xC4"},
      {"CP936", u"a中b文c", "a\xD6\xD0" "b\xCE\xC4" "c"},
      {"CP1252", u"café", "caf\xE9"},
      {"CP1252", u"€ 5 – Ærø", "\x80 5 \x96 \xC6r\xF8"},
      {"UTF-8", u"中文 café", "\xE4\xB8\xAD\xE6\x96\x87 caf\xC3\xA9"},
      {"utf8", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"GB18030", u"\U0001F600", "\x94\x39\xFC\x36"},
      {"ASCII", u"name=1", "name=1"},
      {"CP936", u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    // A refusal skips the row only for a page the system may lack; for the others it fails the
    // assertion below.
    if (SystemMayLack(c.codePage) && !SetAnsiCodePage(c.codePage)) continue;
    ASSERT_TRUE(SetAnsiCodePage(c.codePage));
    // The name comes back as it was given: after "utf8" it must read "utf8", not "UTF-8".
    EXPECT_EQ(AnsiCodePage(), c.codePage);
    EXPECT_EQ(WideToAnsi(c.wide), c.narrow);
    EXPECT_EQ(AnsiToWide(c.narrow), c.wide);
  }
}

// A thread with a code page of its own converts with it; the process's other threads keep the
// process's, and so does the thread once it gives its own up (POSIX).
TEST_F(CodePageTest, ThreadsOwnCodePageIsTheirsAlone) {
  const std::string processPage = AnsiCodePage();
  // Declared out here because the checks after the join compare its text and bytes with what this
  // thread converts.
  yxtest::OwnCodePage own;
  std::string threadPage;
  std::string ownBytes;
  std::string bytesAfterwards;
  std::thread other([&] {
    own = yxtest::GiveThreadOwnCodePage();
    threadPage = AnsiCodePage();
    ownBytes = WideToAnsi(own.text);
#if !defined(_WIN32)
    EXPECT_FALSE(SetThreadAnsiCodePage("NO-SUCH-CODE-PAGE"));
    EXPECT_EQ(WideToAnsi(own.text), own.bytes) << "a refused name changed the thread's choice";
    // Null gives up the thread's own page, so the next conversion must use the process's page
    // again.
    EXPECT_TRUE(SetThreadAnsiCodePage(nullptr));
    bytesAfterwards = WideToAnsi(own.text);
#endif
  });
  // The thread writes these strings without a lock, so they may be read only once it has been
  // joined.
  other.join();
  EXPECT_NE(threadPage, processPage);
  EXPECT_EQ(ownBytes, own.bytes);
  // The text must come out differently under the process's page, or the match in the other thread
  // would prove nothing.
  EXPECT_NE(WideToAnsi(own.text), own.bytes);
  EXPECT_EQ(AnsiCodePage(), processPage);
#if !defined(_WIN32)
  EXPECT_EQ(bytesAfterwards, WideToAnsi(own.text));
#endif
}

TEST_F(CodePageTest, UnknownNamesAreRefusedAndChangeNothing) {
  ASSERT_TRUE(SetAnsiCodePage("CP1252"));
  // Besides unknown, empty and null names, this holds names with iconv's suffixes. They would
  // change what happens to characters the page lacks, which must stay one question mark per unit.
  const char* refused[] = {"NO-SUCH-CODE-PAGE", "", nullptr, "CP936//TRANSLIT", "CP936//IGNORE",
                           "//"};
  for (const char* name : refused) {
    SCOPED_TRACE(name ? name : "(null)");
    EXPECT_FALSE(SetAnsiCodePage(name));
    EXPECT_EQ(AnsiCodePage(), "CP1252");
    // The byte shows that the conversion itself kept CP1252, not just the name: CP936 would write
    // this letter as A8 A6.
    EXPECT_EQ(WideToAnsi(u"é"), "\xE9");
  }
}

TEST_F(CodePageTest, InvalidNarrowBytesBecomeReplacementCharacters) {
  struct Case {
    const char* codePage;
    std::string narrow;
    std::u16string wide;
  };
  // A fault costs only the bytes that cannot be used. In 81 20 z the space is no trail byte, so 81
  // alone is replaced and the space and the z survive.
  const Case cases[] = {
      {"CP936", "\xFF", u"\uFFFD"},
      {"CP936", "a\x81", u"a\uFFFD"},                  // lead byte cut off at the end
      {"CP936", "\x81\x20z", u"\uFFFD z"},             // lead byte without a trail byte
      {"CP936", "\xD6\xD0\xFF\xCE\xC4", u"中\uFFFD文"},  // conversion goes on after the fault
      {"ASCII", "caf\xE9", u"caf\uFFFD"},
      {"ASCII", "\x80\xFF", u"\uFFFD\uFFFD"},
      {"UTF-8", "caf\xE9!", u"caf\uFFFD!"},
      {"UTF-8", "\xE4\xB8", u"\uFFFD"},
      {"CP1252", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // a zero is text too
  };
  for (const Case& c : cases) {
    // The row's index is part of the trace because several rows share a code page.
    SCOPED_TRACE(testing::Message() << c.codePage << " case #" << (&c - cases));
    ASSERT_TRUE(SetAnsiCodePage(c.codePage));
    EXPECT_EQ(AnsiToWide(c.narrow), c.wide);
  }
}

TEST_F(CodePageTest, ConversionAfterAFaultStartsClean) {
  ASSERT_TRUE(SetAnsiCodePage("CP936"));
  // The input ends in a lead byte. If a converter kept it for the next call, D6 would be taken as
  // its trail byte and the character below would come out wrong.
  EXPECT_EQ(AnsiToWide("\x81"), u"\uFFFD");
  EXPECT_EQ(AnsiToWide("\xD6\xD0"), u"中");
  EXPECT_EQ(WideToAnsi(u"\xD800"), "?");
  EXPECT_EQ(WideToAnsi(u"中"), "\xD6\xD0");
}

TEST_F(CodePageTest, UnconvertibleWideCharactersBecomeQuestionMarks) {
  struct Case {
    const char* codePage;
    std::u16string wide;
    std::string narrow;
  };
  // UTF-8 can write U+FFFD, so its row expects EF BF BD for a lone surrogate where the other pages
  // give a question mark.
  const Case cases[] = {
      {"CP1252", u"中", "?"},
      {"CP1252", u"a中b", "a?b"},
      // One mark per UTF-16 unit, as Windows writes its default character: a pair gives two.
      {"CP1252", u"\U0001F600", "??"},
      {"CP1252", u"x\U0001F600y", "x??y"},
      {"CP1252", Units({u'a', 0xD800}), "a?"},           // lone high surrogate at the end
      {"CP1252", Units({0xDC00, u'b'}), "?b"},           // lone low surrogate
      {"CP1252", Units({0xD800, u'c', 0xDFFF}), "?c?"},  // neither forms a pair
      {"CP936", u"\U0001F600é", "??\xA8\xA6"},
      {"CP1252", u"\u0100\uFF02", "??"},  // no look-alikes: neither "A" nor a real quote
      {"ASCII", u"é", "?"},
      {"UTF-8", Units({u'a', 0xD800, u'b'}), "a\xEF\xBF\xBD" "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.codePage << " case #" << (&c - cases));
    ASSERT_TRUE(SetAnsiCodePage(c.codePage));
    EXPECT_EQ(WideToAnsi(c.wide), c.narrow);
  }
}

TEST_F(CodePageTest, LongTextsConvertCompletely) {
  // GB18030 writes U+0080 with four bytes: the output outgrows any first guess.
  if (SetAnsiCodePage("GB18030")) {
    // 20000 units become 80000 bytes here, four for each unit.
    const std::u16string wide(20000, u'\u0080');
    std::string narrow;
    for (int i = 0; i < 20000; ++i) narrow += "\x81\x30\x81\x30";
    EXPECT_EQ(WideToAnsi(wide), narrow);
    EXPECT_EQ(AnsiToWide(narrow), wide);
  }

  ASSERT_TRUE(SetAnsiCodePage("CP936"));
  std::u16string mixed;
  std::string mixedNarrow;
  // One-byte and two-byte characters alternate, 150000 bytes in all, so a conversion done in
  // pieces can meet a piece that ends between the two bytes of a character.
  for (int i = 0; i < 50000; ++i) {
    mixed += u"中a";
    mixedNarrow += "\xD6\xD0" "a";
  }
  EXPECT_EQ(WideToAnsi(mixed), mixedNarrow);
  EXPECT_EQ(AnsiToWide(mixedNarrow), mixed);
}

TEST_F(CodePageTest, NullTextConvertsToEmptyText) {
  ASSERT_TRUE(SetAnsiCodePage("CP936"));
  EXPECT_EQ(AnsiToWide(NarrowView(nullptr)), u"");
  EXPECT_EQ(WideToAnsi(WideView(nullptr)), "");
  EXPECT_EQ(Utf8ToWide(NarrowView(nullptr)), u"");
  EXPECT_EQ(WideToUtf8(WideView(nullptr)), "");
}

TEST_F(CodePageTest, ChangeReachesThreadsThatConvertedBefore) {
  ASSERT_TRUE(SetAnsiCodePage("CP936"));
  EXPECT_EQ(WideToAnsi(u"é"), "\xA8\xA6");
  std::string inOtherThread;
  // The thread is joined within the same statement, so its result is complete when it is compared.
  std::thread([&] { inOtherThread = WideToAnsi(u"é"); }).join();
  EXPECT_EQ(inOtherThread, "\xA8\xA6");

  ASSERT_TRUE(SetAnsiCodePage("CP1252"));
  // This thread has already converted under CP936. A converter it kept without noticing the change
  // would still give A8 A6.
  EXPECT_EQ(WideToAnsi(u"é"), "\xE9");
  EXPECT_EQ(AnsiToWide("\xE9"), u"é");
}

TEST_F(CodePageTest, ConversionsRaceWithChangesSafely) {
  ASSERT_TRUE(SetAnsiCodePage("CP936"));
  std::atomic<bool> stop{false};
  std::vector<std::thread> converters;
  for (int t = 0; t < 4; ++t) {
    converters.emplace_back([&] {
      while (!stop.load()) {
        const std::string narrow = WideToAnsi(u"é");
        // A conversion may see the page before or after a change, but must use one page
        // throughout, so just these two results are allowed.
        EXPECT_TRUE(narrow == "\xA8\xA6" || narrow == "\xE9") << narrow;
        const std::u16string wide = AnsiToWide("ab");
        EXPECT_EQ(wide, u"ab");
        const std::string name = AnsiCodePage();
        EXPECT_TRUE(name == "CP936" || name == "CP1252") << name;
      }
    });
  }
  // Even rounds set CP1252 and odd ones CP936, so every call is a real change.
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(SetAnsiCodePage(i % 2 ? "CP936" : "CP1252"));
  // The converters loop until they see this flag, so it has to be set before the joins.
  stop.store(true);
  for (auto& thread : converters) thread.join();
}

TEST_F(CodePageTest, ArbitraryBytesNeverBreakTheConversion) {
  // The fixed seed gives the same input on every run, so a failure can be repeated.
  std::mt19937 random(20261222);
  const char* pages[] = {"CP936", "CP1252", "UTF-8", "GB18030", "ASCII"};
  for (const char* page : pages) {
    SCOPED_TRACE(page);
    if (SystemMayLack(page) && !SetAnsiCodePage(page)) continue;
    ASSERT_TRUE(SetAnsiCodePage(page));
    for (int round = 0; round < 300; ++round) {
      std::string narrow(random() % 64, '\0');
      for (char& c : narrow) c = static_cast<char>(random());
      const std::u16string wide = AnsiToWide(narrow);
      EXPECT_LE(wide.size(), narrow.size() * 2);
      // Whatever the bytes were, the result must be well-formed UTF-16.
      EXPECT_FALSE(HasLoneSurrogate(wide));

      std::u16string units(random() % 32, u'\0');
      for (char16_t& c : units) c = static_cast<char16_t>(random());
      const std::string back = WideToAnsi(units);
      // Four bytes for a unit is reached in GB18030, which writes U+0080 that way.
      EXPECT_LE(back.size(), units.size() * 4);
    }
  }
}

TEST(Utf8Test, InvalidSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string wide;
  };
  // A start that could still have become a character gives one mark for all its bytes, so E4 B8
  // gives one. A byte that cannot follow its lead ends the sequence and is judged anew: E0 allows
  // no 80 after it, so E0 80 80 gives three.
  const Case cases[] = {
      {"\xC0\x80", u"\uFFFD\uFFFD"},                  // overlong NUL
      {"\xC1\xBF", u"\uFFFD\uFFFD"},                  // overlong 0x7F
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},        // overlong three-byte form
      {"\xE0\x9F\xBF", u"\uFFFD\uFFFD\uFFFD"},        // overlong just below U+0800
      {"\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong four-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},        // U+D800 encoded
      {"\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},        // U+DFFF encoded
      {"\xED\xA0\xBD\xED\xB8\x80", std::u16string(6, u'\uFFFD')},  // an encoded pair
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // U+110000
      {"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF8\x88\x80\x80\x80", std::u16string(5, u'\uFFFD')},
      {"\xFF", u"\uFFFD"},
      {"\xFE", u"\uFFFD"},
      {"\x80", u"\uFFFD"},                            // stray continuation byte
      {"a\xBF" "b", u"a\uFFFDb"},
      {"\xC3", u"\uFFFD"},                            // cut off at the end
      {"\xE4\xB8", u"\uFFFD"},
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\xE4\xB8" "A", u"\uFFFDA"},                   // cut off by a new character
      {"\xF0\x9F\x98\xE4\xB8\xAD", u"\uFFFD中"},
      {"\xC3\xC3\xA9", u"\uFFFDé"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case #" << (&c - cases));
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
  }
}

TEST(Utf8Test, ValidSequencesAtEveryBoundaryDecode) {
  struct Case {
    std::string utf8;
    std::u16string wide;
  };
  // The rows sit on both sides of each change of length and of the surrogate gap. Beyond U+FFFF a
  // pair is expected: F0 90 80 80 is U+10000, so D800 DC00.
  const Case cases[] = {
      {"", u""},
      {std::string("\0", 1), std::u16string(1, u'\0')},
      {"\x7F", u"\u007F"},
      {"\xC2\x80", u"\u0080"},
      {"\xDF\xBF", u"\u07FF"},
      {"\xE0\xA0\x80", u"\u0800"},
      {"\xED\x9F\xBF", u"\uD7FF"},
      {"\xEE\x80\x80", u"\uE000"},
      {"\xEF\xBF\xBD", u"\uFFFD"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x90\x80\x80", Units({0xD800, 0xDC00})},
      {"\xF0\x9F\x98\x80", Units({0xD83D, 0xDE00})},
      {"\xF4\x8F\xBF\xBF", Units({0xDBFF, 0xDFFF})},
      {"a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z", u"aé中\U0001F600z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case #" << (&c - cases));
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
  }
}

TEST(Utf8Test, LoneSurrogatesBecomeReplacementCharacters) {
  struct Case {
    std::u16string wide;
    std::string utf8;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // A high surrogate without a partner costs only itself: in D83D D83D DE00 the first is replaced
  // and the other two still form U+1F600.
  const Case cases[] = {
      {Units({0xD800}), fffd},
      {Units({0xDFFF}), fffd},
      {Units({0xD83D, u'A'}), fffd + "A"},
      {Units({0xDE00, 0xD83D}), fffd + fffd},  // reversed pair
      {Units({0xD83D, 0xD83D, 0xDE00}), fffd + "\xF0\x9F\x98\x80"},
      {Units({u'x', 0xDBFF}), "x" + fffd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case #" << (&c - cases));
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
  }
}

TEST(Utf8Test, EveryCodePointRoundTrips) {
  std::u16string all;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are no characters and would come back as U+FFFD, so they are left out.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x10000) {
      all.push_back(static_cast<char16_t>(cp));
    } else {
      // U+1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give D83D and its lower ten, 0x200,
      // give DE00.
      all.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  const std::string utf8 = WideToUtf8(all);
  // 128 one-byte, 1920 two-byte, 61440 three-byte and 1048576 four-byte forms.
  EXPECT_EQ(utf8.size(), 128u + 1920u * 2 + 61440u * 3 + 1048576u * 4);
  EXPECT_EQ(Utf8ToWide(utf8), all);
}

TEST(Utf8Test, ArbitraryInputStaysWellFormed) {
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 48, '\0');
    // Mostly bytes of multi-byte forms, where the decoder's decisions lie.
    for (char& c : bytes) c = static_cast<char>(0x80 | random());
    const std::u16string wide = Utf8ToWide(bytes);
    // A four-byte form gives two units and a mark stands for at least one byte, so the text never
    // has more units than bytes.
    EXPECT_LE(wide.size(), bytes.size());
    EXPECT_FALSE(HasLoneSurrogate(wide));
    EXPECT_EQ(Utf8ToWide(WideToUtf8(wide)), wide);

    std::u16string units(random() % 24, u'\0');
    // The range D700 to E6FF makes half the values surrogates, so both lone ones and chance pairs
    // turn up.
    for (char16_t& c : units) c = static_cast<char16_t>(0xD700 + random() % 0x1000);
    const std::u16string repaired = Utf8ToWide(WideToUtf8(units));
    EXPECT_FALSE(HasLoneSurrogate(repaired));
    // A lone surrogate is replaced by the single unit U+FFFD and a pair stays two units, so repair
    // keeps the length.
    EXPECT_EQ(repaired.size(), units.size());
  }
}

}  // namespace
}  // namespace yxplatform
