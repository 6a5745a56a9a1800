// The one conversion module: the ANSI code page (Windows-1252 here) from and
// to UTF-16 and UTF-8. Every byte survives a round trip; what the code page
// lacks becomes "?" only where text is shown, and is reported where text is
// written; UTF-16 read from the registry comes back as the very code units.
#include <gtest/gtest.h>

#include "setup/ansi_text.h"

namespace {

// UTF-16LE bytes of the given code units.
std::string Units(std::initializer_list<char16_t> List) { return Utf16LeBytes(std::u16string(List)); }

TEST(AnsiText, EveryByteSurvivesUtf16AndUtf8AndBack) {
  std::string All;
  for (int B = 0; B < 256; ++B) All += static_cast<char>(B);
  const std::u16string Wide = Utf16FromAnsi(All);
  ASSERT_EQ(Wide.size(), 256u);
  EXPECT_EQ(AnsiFromUtf16(Wide), All);
  EXPECT_EQ(ExactAnsiFromUtf16(Wide), All);
  EXPECT_EQ(ExactAnsiFromUtf8(Utf8FromAnsi(All)), All);
  // The characters of the code page, where they differ from Latin-1; the
  // bytes it leaves undefined keep the control character of their number.
  EXPECT_EQ(Utf16LeBytes(Utf16FromAnsi("\x80\x81\x8D\x9F\xA0\xFF")),
            Units({0x20AC, 0x0081, 0x008D, 0x0178, 0x00A0, 0x00FF}));
}

TEST(AnsiText, WhatTheCodePageLacksIsShownAsAQuestionMark) {
  const struct {
    const char* Name;
    std::string Utf16;
    std::string Ansi;
  } Cases[] = {
      {"ASCII and Latin-1", Units({'A', 0xE9, 0x00, 'z'}), std::string("A\xE9\0z", 4)},
      {"characters above Latin-1 the code page has", Units({0x20AC, 0x2122, 0x0152}), "\x80\x99\x8C"},
      {"a character it lacks", Units({'a', 0x4E2D, 'b'}), "a?b"},
      {"a C1 control it does not define", Units({0x0080}), "?"},
      {"a surrogate pair is one character", Units({0xD83D, 0xDE00, 'x'}), "?x"},
      {"lone surrogates", Units({0xDC00, 'x', 0xD800}), "?x?"},
  };
  for (const auto& C : Cases) {
    const std::u16string Wide = Utf16FromBytes(C.Utf16, false);
    EXPECT_EQ(AnsiFromUtf16(Wide), C.Ansi) << C.Name;
    // Written, the same text converts exactly or not at all.
    const bool Exact = C.Ansi.find('?') == std::string::npos;
    EXPECT_EQ(ExactAnsiFromUtf16(Wide).has_value(), Exact) << C.Name;
    EXPECT_EQ(ExactAnsiFromUtf8(Utf8FromUtf16(Wide)).has_value(), Exact) << C.Name;
  }
}

TEST(AnsiText, Utf8ToAnsi) {
  const struct {
    const char* Name;
    std::string Utf8;
    std::string Ansi;
  } Cases[] = {
      {"ASCII with a zero byte", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"Latin-1 and the euro sign", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xE9 \x80"},
      {"a character it lacks, and one outside the first plane", "\xE4\xB8\xAD \xF0\x9F\x98\x80", "? ?"},
      {"invalid bytes, one ? each", "a\xFF\xC3z", "a??z"},
      {"an overlong slash", "\xC0\xAF", "??"},
      {"an encoded surrogate is one unit", "\xED\xA0\x80", "?"},
      {"cut short at the end", "x\xE2\x82", "x??"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(AnsiFromUtf8(C.Utf8), C.Ansi) << C.Name;
    EXPECT_EQ(ExactAnsiFromUtf8(C.Utf8).has_value(), C.Ansi.find('?') == std::string::npos) << C.Name;
  }
}

TEST(AnsiText, Utf8FromAnsiGivesTheCodePagesCharacters) {
  const struct {
    const char* Name;
    std::string Ansi;
    std::string Utf8;
  } Cases[] = {
      {"ASCII", "Quorvel", "Quorvel"},
      {"the two bytes of UTF-8's e-acute are two characters", "Caf\xC3\xA9", "Caf\xC3\x83\xC2\xA9"},
      {"the euro sign", "\x80", "\xE2\x82\xAC"},
      {"a zero byte stays", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& C : Cases) EXPECT_EQ(Utf8FromAnsi(C.Ansi), C.Utf8) << C.Name;
}

// What the registry holds as UTF-16 comes back as the same code units through
// UTF-8, a surrogate without its partner included.
TEST(AnsiText, Utf16ThroughUtf8KeepsEveryCodeUnit) {
  const struct {
    const char* Name;
    std::u16string Units;
    std::string Utf8;
  } Cases[] = {
      {"text with a zero", std::u16string(u"3.2 \u65e5\u672c \u03a9\0x", 10),
       std::string("3.2 \xE6\x97\xA5\xE6\x9C\xAC \xCE\xA9\0x", 15)},
      {"a pair is one four-byte character", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"a lone high surrogate", std::u16string{0xD800, u'a'},
       "\xED\xA0\x80"
       "a"},
      {"a lone low surrogate at the end", std::u16string{u'a', 0xDFFF}, "a\xED\xBF\xBF"},
      {"a low before a high is two lone ones", std::u16string{0xDC00, 0xD800}, "\xED\xB0\x80\xED\xA0\x80"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(Utf8FromUtf16(C.Units), C.Utf8) << C.Name;
    bool Valid = false;
    EXPECT_EQ(Utf16FromUtf8(C.Utf8, &Valid), C.Units) << C.Name;
    EXPECT_TRUE(Valid) << C.Name;
  }
  bool Valid = true;
  EXPECT_EQ(Utf16FromUtf8("a\xFF", &Valid), std::u16string(u"a\uFFFD"));
  EXPECT_FALSE(Valid);
}

// Each length of UTF-8 at both ends of its lead bytes' range: the lead byte
// E0 starts U+0800 to U+0FFF (Samaritan, Devanagari, Thai, Tibetan), whose
// second byte is A0 to BF; below A0 it would be an overlong form.
TEST(AnsiText, Utf8OfEveryLeadByteReadsAsItsCharacter) {
  const struct {
    const char* Name;
    std::string Utf8;
    std::u16string Units;
  } Cases[] = {
      {"two bytes, the first and the last", "\xC2\x80\xDF\xBF", u"\u0080\u07FF"},
      {"E0: U+0800, the first of three bytes", "\xE0\xA0\x80", u"\u0800"},
      {"E0: Devanagari", "\xE0\xA4\xA8\xE0\xA4\xAE", u"\u0928\u092E"},
      {"E0: Thai", "\xE0\xB8\x81\xE0\xB9\x9B", u"\u0E01\u0E5B"},
      {"E0: U+0FFF", "\xE0\xBF\xBF", u"\u0FFF"},
      {"E1 and EF", "\xE1\x80\x80\xEF\xBF\xBD", u"\u1000\uFFFD"},
      {"four bytes, F0 and F4", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", u"\U00010000\U0010FFFF"},
  };
  for (const auto& C : Cases) {
    bool Valid = false;
    EXPECT_EQ(Utf16FromUtf8(C.Utf8, &Valid), C.Units) << C.Name;
    EXPECT_TRUE(Valid) << C.Name;
    EXPECT_EQ(Utf8FromUtf16(C.Units), C.Utf8) << C.Name;
  }
  bool Valid = true;
  EXPECT_EQ(Utf16FromUtf8("\xE0\x9F\xBF", &Valid), u"\uFFFD\uFFFD\uFFFD") << "overlong: U+07FF in three bytes";
  EXPECT_FALSE(Valid);
}

}  // namespace
