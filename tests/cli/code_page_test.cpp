// The ANSI code page (Windows-1252) from and to UTF-16LE and UTF-8: every
// byte survives a round trip, and what the code page lacks becomes "?".
#include <gtest/gtest.h>

#include "code_page.h"
#include "system_info.h"

using cli::AnsiToUtf16Le;
using cli::Utf16LeToAnsi;
using cli::Utf8ToAnsi;

namespace {

// UTF-16LE bytes of the given code units.
std::string Units(std::initializer_list<char16_t> List) {
  std::string Out;
  for (const char16_t U : List) {
    Out += static_cast<char>(U & 0xFF);
    Out += static_cast<char>(U >> 8);
  }
  return Out;
}

TEST(CliCodePage, EveryByteSurvivesUtf16AndBack) {
  std::string All;
  for (int B = 0; B < 256; ++B) All += static_cast<char>(B);
  const std::string Wide = AnsiToUtf16Le(All);
  ASSERT_EQ(Wide.size(), 512u);
  EXPECT_EQ(Utf16LeToAnsi(Wide), All);
  // The characters of the code page, where they differ from Latin-1; the
  // bytes it leaves undefined keep the control character of their number.
  EXPECT_EQ(AnsiToUtf16Le("\x80\x81\x8D\x9F\xA0\xFF"), Units({0x20AC, 0x0081, 0x008D, 0x0178, 0x00A0, 0x00FF}));
}

TEST(CliCodePage, WhatTheCodePageLacksBecomesAQuestionMark) {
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
      {"an odd last byte", Units({'a'}) + "b", "a?"},
  };
  for (const auto& C : Cases) EXPECT_EQ(Utf16LeToAnsi(C.Utf16), C.Ansi) << C.Name;
}

TEST(CliCodePage, Utf8ToAnsi) {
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
      {"an encoded surrogate", "\xED\xA0\x80", "???"},
      {"cut short at the end", "x\xE2\x82", "x??"},
  };
  for (const auto& C : Cases) EXPECT_EQ(Utf8ToAnsi(C.Utf8), C.Ansi) << C.Name;
}

TEST(CliCodePage, AnsiToUtf8GivesTheCodePagesCharacters) {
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
  for (const auto& C : Cases) EXPECT_EQ(cli::AnsiToUtf8(C.Ansi), C.Utf8) << C.Name;
}

}  // namespace

// The digests the standard gives for its examples, through this system's
// SHA-256 (a library off Windows, BCrypt on Windows).
TEST(SystemInfo, Sha256KnownAnswers) {
  const struct {
    std::string Input;
    const char* Digest;
  } Cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("\0\xff", 2), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
  };
  for (const auto& C : Cases) EXPECT_EQ(cli::Sha256Hex(C.Input), C.Digest) << C.Input.size();
}
