// The INI reader: one table of parsing rules and bad inputs, then the reader's
// cache and the listing of a section's values into a filled list.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ini_rows.h"
#include "platform/ini_file.h"
#include "setup/ansi_text.h"
#include "setup/exceptions.h"
#include "setup/ini_document.h"
#include "setup/ini_text.h"
#include "tests/support/test_support.h"
#ifdef _WIN32
#include "platform/win32/ansi_text_win.h"
#endif

namespace ini_test {

using testing_support::TempDir;
using testing_support::Utf16File;
using testing_support::WriteFile;

namespace {

std::string Join(const TStringList& List) {
  std::string Out;
  for (size_t I = 0; I < List.size(); ++I) Out += (I ? "|" : "") + List[I];
  return Out;
}

std::string Replace(std::string Text, const std::string& What, const std::string& With) {
  for (auto Pos = Text.find(What); Pos != std::string::npos; Pos = Text.find(What, Pos + With.size()))
    Text.replace(Pos, What.size(), With);
  return Text;
}

std::string Bytes(const char* Data, size_t Size) { return std::string(Data, Size); }

std::string FileOfSize(const TempDir& Dir, uintmax_t Size) {
  const std::string Path = Dir.File("big.ini");
  WriteFile(Path, "");
  std::filesystem::resize_file(Path, Size);
  return Path;
}

// About 50 MB of entries in one section; the last one is "k<Count-1>".
std::string FiftyMegabytes() {
  std::string Text = "[S]\n";
  Text.reserve(52u << 20);
  for (int I = 0; Text.size() < (50u << 20); ++I)
    Text += "k" + std::to_string(I) + "=value of entry " + std::to_string(I) + "\n";
  Text += "last=found\n";
  return Text;
}

// Every byte value in turn, many times: zeros, control bytes, "[", "]", "=", ";".
std::string BinaryBytes() {
  std::string Out;
  for (int Round = 0; Round < 64; ++Round)
    for (int B = 0; B < 256; ++B) Out.push_back(static_cast<char>(B));
  return Out;
}

const std::string X8000(8000, 'x');
// Halves of a surrogate pair, to be used alone.
const std::u16string High(1, char16_t{0xD800});
const std::u16string Low(1, char16_t{0xDC00});
const std::string Long300(300, 'y');

}  // namespace

std::string Perform(IniReader& Reader, Call Op, const std::string& Section, const std::string& Identifier) {
  try {
    TStringList List{"left over"};
    switch (Op) {
      case Call::Read: return Reader.ReadValue(Section, Identifier, "DEFAULT");
      case Call::Sections: Reader.ListSections(List); return Join(List);
      case Call::Identifiers: Reader.ListIdentifiers(Section, List); return Join(List);
    }
  } catch (const Exception& E) {
    return std::string("raises: ") + E.what();
  }
  return "?";
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> Table = {
      // 1. Line ends, byte-order mark, zero bytes.
      {"rule1_lf_crlf_and_lone_cr_end_lines", "[S]\r\na=1\rb=2\nc=3", Call::Identifiers, "S", "", "a|b|c"},
      {"rule1_byte_order_mark_skipped", "\xEF\xBB\xBF[S]\na=1\n", Call::Sections, "", "", "S"},
      {"rule1_zero_byte_ends_the_line", Bytes("[S]\nk=v\0x=y\nz=1\n", 17), Call::Identifiers, "S", "", "k|z"},
      {"rule1_zero_byte_cuts_the_value", Bytes("[S]\nk=v\0rest\n", 13), Call::Read, "S", "k", "v"},
      // 2. Spaces and tabs trimmed everywhere.
      {"rule2_blanks_trimmed", " \t[ \tS\t ] \t\n \t k \t= \t v w \t\n", Call::Read, "S", "k", "v w"},
      {"rule2_only_space_and_tab_trimmed", "[S]\nk=\vv\f\n", Call::Read, "S", "k", "\vv\f"},
      // 3. Comments.
      {"rule3_semicolon_line_is_a_comment_hash_is_not", "[S]\n  ;a=1\n#b=2\nc=3\n", Call::Identifiers, "S", "", "#b|c"},
      {"rule3_semicolon_inside_a_value_stays", "[S]\nc=x ;y\n", Call::Read, "S", "c", "x ;y"},
      // 4. Section headers.
      {"rule4_name_runs_to_the_last_bracket", "[ a]b ] tail\nk=v\n", Call::Sections, "", "", "a]b"},
      {"rule4_header_without_bracket_is_ignored", "[A]\na=1\n[B\nb=2\n", Call::Identifiers, "A", "", "a|b"},
      {"rule4_header_with_equals_is_a_header", "[A]=x\nk=v\n", Call::Read, "A", "k", "v"},
      // In code page 932 these are double-byte characters whose second byte
      // is "\\", "[" or "]": ソ, ー and ‐ in the name, 表 and 能 in the entry.
      {"rule4_second_bytes_that_are_brackets_or_backslashes", "[\x83\x5C\x81\x5B\x81\x5D]\n\x95\x5C=\x94\x5C\n",
       Call::Read, "\x83\x5C\x81\x5B\x81\x5D", "\x95\x5C", "\x94\x5C"},
      // 5. Entries and quotes.
      {"rule5_value_after_first_equals", "[S]\nPATH = C:\\A=B \n", Call::Read, "S", "PATH", "C:\\A=B"},
      {"rule5_double_quotes_removed", "[S]\nq=\" a \"\n", Call::Read, "S", "q", " a "},
      {"rule5_single_quotes_removed", "[S]\nq='x'\n", Call::Read, "S", "q", "x"},
      {"rule5_two_quotes_give_empty", "[S]\nq=\"\"\n", Call::Read, "S", "q", ""},
      {"rule5_lone_quote_stays", "[S]\nq=\"\n", Call::Read, "S", "q", "\""},
      {"rule5_quote_at_one_end_stays", "[S]\nq=a\"\n", Call::Read, "S", "q", "a\""},
      {"rule5_mixed_quotes_stay", "[S]\nq=\"a'\n", Call::Read, "S", "q", "\"a'"},
      {"rule5_empty_value_is_found_empty", "[S]\nq=\n", Call::Read, "S", "q", ""},
      // 6. Lines without "=", lines above the first header.
      {"rule6_line_without_equals_not_listed", "[S]\njunk\na=1\n", Call::Identifiers, "S", "", "a"},
      {"rule6_line_without_equals_not_found", "[S]\njunk\n", Call::Read, "S", "junk", "DEFAULT"},
      {"rule6_lines_above_first_header_are_nameless", "a=1\n[S]\nb=2\n", Call::Read, "", "a", "1"},
      {"rule6_nameless_entries_not_in_named_section", "a=1\n[S]\nb=2\n", Call::Read, "S", "a", "DEFAULT"},
      // 7. ASCII case only.
      {"rule7_ascii_case_ignored", "[Quorvel]\nDllPath=x\n", Call::Read, "QUORVEL", "dllpATH", "x"},
      {"rule7_other_bytes_compared_exactly", "[\xC4]\nk=v\n", Call::Read, "\xE4", "k", "DEFAULT"},
      // 8. Repeats.
      {"rule8_repeated_section_listed_each_time", "[A]\n[B]\n[a]\n", Call::Sections, "", "", "A|B|a"},
      {"rule8_repeated_section_lists_first_only", "[A]\nx=1\n[B]\n[a]\ny=2\n", Call::Identifiers, "a", "", "x"},
      {"rule8_repeated_section_looks_up_first_only", "[A]\nx=1\n[a]\ny=2\n", Call::Read, "A", "y", "DEFAULT"},
      {"rule8_repeated_identifier_listed_each_time", "[S]\nk=1\nK=2\n", Call::Identifiers, "S", "", "k|K"},
      {"rule8_repeated_identifier_gives_first_value", "[S]\nk=1\nK=2\n", Call::Read, "S", "K", "1"},
      // 9. Empty names are skipped and the listing goes on after them.
      {"rule9_empty_section_names_not_listed", "a=1\n[]\n[S]\n[ ]\n[T]\n", Call::Sections, "", "", "S|T"},
      {"rule9_empty_identifier_not_listed", "[S]\n=v\nb=2\n", Call::Identifiers, "S", "", "b"},
      // 10. Values are read whole, however long.
      {"rule10_100000_character_value_read_whole", "[S]\nk=" + std::string(100000, 'v') + "\nnext=1\n", Call::Read, "S",
       "k", std::string(100000, 'v')},
      // 11. Listings hold every name whole, past what one 8192-byte buffer held:
      // a name before the old mark, one across it and one after it.
      {"rule11_long_section_listing_whole", "[" + X8000 + "]\n[" + Long300 + "]\n[after]\n", Call::Sections, "", "",
       X8000 + "|" + Long300 + "|after"},
      {"rule11_long_identifier_listing_whole", "[S]\n" + X8000 + "=1\n" + Long300 + "=2\nafter=3\n", Call::Identifiers,
       "S", "", X8000 + "|" + Long300 + "|after"},
      {"rule11_name_of_100000_characters_whole", "[" + std::string(100000, 'n') + "]\n[after]\n", Call::Sections, "",
       "", std::string(100000, 'n') + "|after"},
      // 12. A file saved as UTF-16 or UTF-8 with its mark reads as the ANSI
      // code page (Windows-1252 here); a character it lacks, a surrogate pair
      // or an unpaired surrogate, becomes "?". Without a mark the bytes are kept.
      {"rule12_utf16le_read_as_ansi", Utf16File(u"[K\u00e4se]\r\nk=Gr\u00fc\u00df \u20ac\r\n", false), Call::Read,
       "K\xE4se", "k", "Gr\xFC\xDF \x80"},
      {"rule12_utf16be_read_as_ansi", Utf16File(u"[K\u00e4se]\r\nk=Gr\u00fc\u00df \u20ac\r\n", true), Call::Read,
       "K\xE4se", "k", "Gr\xFC\xDF \x80"},
      {"rule12_utf16le_outside_the_code_page", Utf16File(u"[S]\r\nk=\u4e2d\U0001F600.\r\n", false), Call::Read, "S",
       "k", "??."},
      {"rule12_utf16be_outside_the_code_page", Utf16File(u"[S]\r\nk=\u4e2d\U0001F600.\r\n", true), Call::Read, "S", "k",
       "??."},
      {"rule12_utf16_listing", Utf16File(u"[K\u00e4se]\r\n[\u4e2d]\r\n", false), Call::Sections, "", "", "K\xE4se|?"},
      {"rule12_utf16_unpaired_surrogates_and_odd_last_byte", Utf16File(u"[S]\nk=a" + High + u"b" + Low, false) + "x",
       Call::Read, "S", "k", "a?b?"},
      {"rule12_utf8_mark_read_as_ansi", "\xEF\xBB\xBF[K\xC3\xA4se]\nk=Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC\n", Call::Read,
       "K\xE4se", "k", "Gr\xFC\xDF \x80"},
      {"rule12_utf8_mark_outside_the_code_page", "\xEF\xBB\xBF[S]\nk=\xE4\xB8\xAD\xF0\x9F\x98\x80.\n", Call::Read, "S",
       "k", "??."},
      // Characters of other code pages, for the runs in them (932, 1251).
      {"rule12_utf16_japanese", Utf16File(u"[\u65e5\u672c\u30bd]\r\nk=\u8868\u80fd\r\n", false), Call::Sections, "", "",
       "???"},
      {"rule12_utf8_mark_cyrillic", "\xEF\xBB\xBF[\xD0\x9F\xD1\x80\xD0\xB8]\nk=\xD0\xB2\xD0\xB5\xD1\x82\n",
       Call::Sections, "", "", "???"},
      {"rule12_utf8_without_mark_keeps_the_bytes", "[S]\nk=K\xC3\xA4se\n", Call::Read, "S", "k", "K\xC3\xA4se"},
      // 13. Missing or unreadable files read as empty.
      {"rule13_missing_file_gives_default", "", Call::Read, "S", "k", "DEFAULT",
       [](const TempDir& D) { return D.File("missing.ini"); }},
      {"rule13_missing_file_lists_nothing", "", Call::Sections, "", "", "",
       [](const TempDir& D) { return D.File("missing.ini"); }},
#ifndef _WIN32
      {"rule13_unreadable_file_lists_nothing", "", Call::Sections, "", "", "",
       [](const TempDir&) { return std::string("/proc/self/mem"); }},  // a regular file whose read fails, even for root
#endif
      // Bad input.
      {"bad_binary_file", BinaryBytes(), Call::Sections, "", "", ""},
      {"bad_zero_bytes_only", std::string(1 << 20, '\0'), Call::Sections, "", "", ""},
      {"bad_50_megabyte_file", "", Call::Read, "S", "last", "found",
       [](const TempDir& D) {
         WriteFile(D.File("big.ini"), FiftyMegabytes());
         return D.File("big.ini");
       }},
      {"bad_file_over_the_size_limit_raises", "", Call::Sections, "", "",
       "raises: Cannot read the INI file \"{file}\": it is larger than 64 MiB (67108864 bytes), the most an INI "
       "file may hold",
       [](const TempDir& D) { return FileOfSize(D, (64 << 20) + 1); }},
      {"bad_file_at_the_size_limit_is_read", "", Call::Sections, "", "", "",
       [](const TempDir& D) { return FileOfSize(D, 64 << 20); }},
      {"bad_directory_lists_nothing", "", Call::Sections, "", "", "", [](const TempDir& D) { return D.Path(); }},
#ifdef _WIN32
      {"bad_device_is_never_read", "", Call::Read, "S", "k", "DEFAULT",
       [](const TempDir&) { return std::string("NUL"); }},
#else
      {"bad_device_is_never_read", "", Call::Read, "S", "k", "DEFAULT",
       [](const TempDir&) { return std::string("/dev/zero"); }},
      {"bad_fifo_is_never_read", "", Call::Read, "S", "k", "DEFAULT",
       [](const TempDir& D) {
         // No writer ever opens it: reading it would block for good.
         const std::string Path = D.File("fifo.ini");
         if (mkfifo(Path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
         return Path;
       }},
#endif
  };
  return Table;
}

void PrintTo(const Row& R, std::ostream* Out) { *Out << R.Name; }

namespace {

class IniRules : public testing::TestWithParam<Row> {};

TEST_P(IniRules, GivesExpectedResult) {
  const Row& R = GetParam();
  TempDir Dir;
  std::string Path = Dir.File("net.ini");
  if (R.Make)
    Path = R.Make(Dir);
  else
    WriteFile(Path, R.Ini);
  const auto Reader = NewIniFile(Path);
  EXPECT_EQ(Perform(*Reader, R.Op, R.Section, R.Identifier), Replace(R.Expected, "{file}", Path));
}

INSTANTIATE_TEST_SUITE_P(Table, IniRules, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<Row>& Info) { return std::string(Info.param.Name); });

// --- the reader's cache ---

void SetModified(const std::string& Path, int Seconds) {
  const auto Base = std::filesystem::file_time_type(std::chrono::hours(24 * 365 * 30));
  std::filesystem::last_write_time(Path, Base + std::chrono::seconds(Seconds));
}

TEST(IniCache, ParsesAgainOnlyWhenSizeOrModificationTimeChanged) {
  TempDir Dir;
  const std::string Path = Dir.File("net.ini");
  WriteFile(Path, "[S]\nk=1\n");
  SetModified(Path, 0);
  const auto Reader = NewIniFile(Path);
  EXPECT_EQ(Reader->ReadValue("S", "k", "D"), "1");

  // Same size, same time: the parsed content is kept, so the old value shows.
  WriteFile(Path, "[S]\nk=2\n");
  SetModified(Path, 0);
  EXPECT_EQ(Reader->ReadValue("S", "k", "D"), "1");

  SetModified(Path, 1);
  EXPECT_EQ(Reader->ReadValue("S", "k", "D"), "2");

  WriteFile(Path, "[S]\nk=333\n");
  SetModified(Path, 1);
  EXPECT_EQ(Reader->ReadValue("S", "k", "D"), "333");

  // A file that went away reads as empty; one that comes back is read again.
  ASSERT_TRUE(std::filesystem::remove(Path));
  EXPECT_EQ(Reader->ReadValue("S", "k", "D"), "D");
  WriteFile(Path, "[S]\nk=4\n");
  EXPECT_EQ(Reader->ReadValue("S", "k", "D"), "4");
}

TEST(IniCache, ListSectionValuesReplacesRemovesAndAppends) {
  TempDir Dir;
  const std::string Path = Dir.File("net.ini");
  WriteFile(Path, "[S]\na=new\nB=\nc=3\nC=4\nd=\n");
  const auto Reader = NewIniFile(Path);
  TStringList List{"A=old", "keep=1", "b=x", "no equals sign", "a=second"};
  Reader->ListSectionValues("S", List);
  // a replaces its first match; B's empty value removes b; c is appended, then
  // replaced under C's spelling with the first value; d, empty, adds nothing.
  EXPECT_EQ(List, (TStringList{"a=new", "keep=1", "no equals sign", "a=second", "C=3"}));

  // The listing answered from one look at the file; the next operation looks again.
  WriteFile(Path, "[S]\na=changed\n");
  EXPECT_EQ(Reader->ReadValue("S", "a", "D"), "changed");
}

// --- the conversion to Windows-1252 ---

TEST(AnsiText, Windows1252OrQuestionMark) {
#ifdef _WIN32
  if (GetACP() != 1252) GTEST_SKIP() << "the system's ANSI code page is not Windows-1252";
#endif
  struct Case {
    std::u16string Text;
    std::string Expected;
  };
  const Case Cases[] = {
      {u"plain ASCII ~\x7F", "plain ASCII ~\x7F"},
      {u"\u00a0\u00e9\u00ff", "\xA0\xE9\xFF"},                      // Latin-1 keeps its numbers
      {u"\u20ac\u201a\u2019\u0178\u017e", "\x80\x82\x92\x9F\x9E"},  // the code page's own 0x80-0x9F
      {u"\x81\x8D\x8F\x90\x9D", "\x81\x8D\x8F\x90\x9D"},            // the five it leaves free
      {u"\x80\x9F\u0100\u4e2d\ufffd", "?????"},                     // control characters, other letters
      {u"\U0001F600", "?"},                                         // a surrogate pair is one character
      {u"a" + Low + u"b" + High, "a?b?"},                           // unpaired surrogates
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& C : Cases) EXPECT_EQ(AnsiFromUtf16(C.Text), C.Expected) << C.Expected;
}

// --- every conversion to the ANSI code page, in whichever it is ---

// A character the ANSI code page lacks becomes "?" in every conversion to it
// the program makes, never another character: a "best fit" makes U+FF3C
// FULLWIDTH REVERSE SOLIDUS a "\" (a key separator) and U+0100 an "A". What
// the code page holds converts to itself. The conversions: a UTF-16 file in
// either byte order and a UTF-8 file with its mark (the reader), UTF-16 and
// UTF-8 text (what the registry holds, as shown), and the exact conversion
// that decides whether text can be written as ANSI.
TEST(AnsiConversion, ACharacterTheCodePageLacksNeverBecomesAnother) {
  const struct {
    char16_t Char;
    std::vector<unsigned> HeldBy;  // of the code pages the tests run in
  } Cases[] = {
      {0xFF3C, {932}},        // FULLWIDTH REVERSE SOLIDUS: a "\" by best fit
      {0x0100, {}},           // A WITH MACRON: an "A"
      {0xFF21, {932}},        // FULLWIDTH A: an "A"
      {0x00E4, {1252}},       // a with diaeresis: an "a"
      {0x0416, {932, 1251}},  // Cyrillic ZHE
      {0x65E5, {932}},        // the sun, a CJK ideograph
      {0x2033, {932}},        // DOUBLE PRIME: a '"' by best fit
      {0x00A0, {1252, 1251}},
  };
  const unsigned CodePage = AnsiCodePage();
  for (const auto& C : Cases) {
    const std::u16string One(1, C.Char);
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << unsigned{C.Char} << " in code page " << std::dec
                                    << CodePage);
    const bool Held = std::find(C.HeldBy.begin(), C.HeldBy.end(), CodePage) != C.HeldBy.end();
    const std::optional<std::string> Exact = ExactAnsiFromUtf16(One);
    if (CodePage == 932 || CodePage == 1251 || CodePage == 1252) {
      EXPECT_EQ(Exact.has_value(), Held);
    }
    if (Exact) {
      EXPECT_EQ(Utf16FromAnsi(*Exact), One) << "converts back to itself";
    }
    const std::string Allowed = Exact ? *Exact : "?";
    const std::string Utf8 = Utf8FromUtf16(One);
    std::string Big;
    for (const char16_t U : One) Big += {static_cast<char>(U >> 8), static_cast<char>(U & 0xFF)};
    EXPECT_EQ(AnsiFromUtf16(One), Allowed);
    EXPECT_EQ(AnsiFromUtf8(Utf8), Allowed);
    EXPECT_EQ(ExactAnsiFromUtf8(Utf8), Exact);
    EXPECT_EQ(IniTextOf("\xFF\xFE" + Utf16LeBytes(One)), Allowed) << "a UTF-16LE file";
    EXPECT_EQ(IniTextOf("\xFE\xFF" + Big), Allowed) << "a UTF-16BE file";
    EXPECT_EQ(IniTextOf("\xEF\xBB\xBF" + Utf8), Allowed) << "a UTF-8 file with its mark";
  }
}

// Text that is not valid in the code page (a lead byte without its second
// byte; in UTF-8 a byte outside a whole sequence) is told apart from text
// that is, and the characters the system counts are the UTF-16 units.
TEST(AnsiConversion, ValidTextAndItsLengthInTheCodePage) {
  const unsigned CodePage = AnsiCodePage();
  const bool DoubleByte = CodePage == 932;
  EXPECT_TRUE(IsValidAnsi("plain ASCII \\[]="));
  EXPECT_EQ(IsValidAnsi("A\x83"), !DoubleByte) << "a lead byte at the end";
  EXPECT_EQ(IsValidAnsi("\x83=1"), !DoubleByte) << "a lead byte before a byte that is no second byte";
  EXPECT_TRUE(IsValidAnsi("\x83\x5C\x93\xFA"));  // two characters in 932, four elsewhere
  EXPECT_EQ(Utf16Length("\x83\x5C\x93\xFA"), DoubleByte ? 2u : 4u);
  EXPECT_EQ(Utf16Length(std::string(100, 'a')), 100u);
#ifdef _WIN32
  // The same rules in code pages this run is not in: UTF-8, as Windows 10 and
  // 11 may have it as the ANSI code page, and 932.
  const struct {
    unsigned CodePage;
    std::string Text;
    bool Valid;
  } Cases[] = {
      {CP_UTF8, "caf\xC3\xA9 \xE0\xA4\x85 \xF0\x9F\x98\x80", true},
      {CP_UTF8, "caf\xC3", false},       // cut short
      {CP_UTF8, "\xC0\xAF", false},      // overlong
      {CP_UTF8, "\xED\xA0\x80", false},  // a surrogate's own bytes
      {CP_UTF8, "\xA9", false},          // a second byte alone
      {932, "\x83\x5C\x81\x5D", true},
      {932, "B=x\x83", false},
      {1252, "B=x\x83", true},
  };
  for (const auto& C : Cases) EXPECT_EQ(IsValidInCodePage(C.CodePage, C.Text), C.Valid) << C.CodePage << " " << C.Text;
#endif
}

// --- the parsed document, for lint ---

TEST(IniDocument, FindingsNameWhatTheRulesDropWithLineNumbers) {
  using K = ini::FindingKind;
  const std::string Text =
      "top=\n"                          // 1: above the first header, never listed: no empty-value finding
      "[S]\n"                           // 2
      "junk\n"                          // 3
      "=\n"                             // 4: nothing listed, so only the empty identifier is found
      "k=1\n"                           // 5
      "K=\n"                            // 6: the first value is the one read
      "[T\n"                            // 7
      "[]\n"                            // 8
      "[s]\n"                           // 9
      "lost=1\n"                        // 10
      "[V]\n"                           // 11
      "empty=\"\"\n"                    // 12
      + std::string("z=1\0tail\n", 9);  // 13
  const ini::Document Doc = ini::Document::Parse(Text);
  std::vector<std::pair<K, uint32_t>> Got;
  for (const ini::Finding& F : Doc.Findings()) Got.emplace_back(F.Kind, F.Line);
  const std::vector<std::pair<K, uint32_t>> Expected = {
      {K::EntryAboveFirstSection, 1}, {K::LineWithoutEquals, 3},       {K::EmptyIdentifier, 4},
      {K::RepeatedIdentifier, 6},     {K::UnclosedSectionHeader, 7},   {K::EmptySectionName, 8},
      {K::RepeatedSection, 9},        {K::EntryInRepeatedSection, 10}, {K::EmptyValue, 12},
      {K::LineCutAtZeroByte, 13}};
  EXPECT_EQ(Got, Expected);

  // The nameless one, S, s, V: "[]" repeats the nameless one and no listing shows it.
  ASSERT_EQ(Doc.SectionCount(), 4u);
  EXPECT_EQ(Doc.SectionAt(1).Name, "S");
  EXPECT_EQ(Doc.SectionAt(1).Line, 2u);
  EXPECT_TRUE(Doc.SectionAt(2).Repeated);
  EXPECT_EQ(Doc.SectionAt(2).Line, 9u);
  const auto Entries = Doc.EntriesOf(1);
  ASSERT_EQ(Entries.size(), 3u);
  EXPECT_EQ(Entries[2].Identifier, "K");
  EXPECT_EQ(Entries[2].Value, "");
  EXPECT_EQ(Entries[2].Line, 6u);
}

TEST(IniDocument, EveryRepeatIsListed) {
  std::string Text = "[S]\n";
  for (int I = 0; I < 100000; ++I) Text += "a=b\n";
  for (int I = 0; I < 100000; ++I) Text += "[S]\nlost=1\n";
  const ini::Document Doc = ini::Document::Parse(Text);
  EXPECT_EQ(Doc.EntriesOf(0).size(), 100000u);
  EXPECT_EQ(Doc.SectionCount(), 100001u);
  EXPECT_EQ(Doc.FindingCount(), 99999u + 100000 + 100000);  // repeated identifiers, sections, lost entries
  TStringList List;
  Doc.ListIdentifiers("s", List);
  EXPECT_EQ(List.size(), 100000u);
  Doc.ListSections(List);
  EXPECT_EQ(List.size(), 100001u);
  EXPECT_EQ(Doc.ReadValue("S", "A", "D"), "b");
  EXPECT_EQ(Doc.ReadValue("S", "lost", "D"), "D");
}

}  // namespace

}  // namespace ini_test
