// The warnings of `check`: each one found on a small file that shows it, on
// the right line.
#include <gtest/gtest.h>

#include "cli/ini_check.h"

using cli::CheckIniText;

namespace {

// A section name of Levels components, one character each.
std::string DeepKey(size_t Levels) {
  std::string Name = "k";
  for (size_t I = 1; I < Levels; ++I) Name += "\\k";
  return Name;
}

}  // namespace

TEST(CliCheckWarnings, EachRuleOnAFileThatShowsIt) {
  struct Case {
    const char* Name;
    std::string Text;
    uint32_t Line;
    const char* Code;
    const char* Says;  // part of the text; empty when the wording is the reader's own
  } Cases[] = {
      {"repeated section", "[A]\nx=1\n[B]\ny=2\n[a]\nz=3\n", 5, "repeated-section", "(first at line 1)"},
      {"entry of a repeated section", "[A]\nx=1\n[a]\nz=3\n", 4, "entry-in-repeated-section", ""},
      {"repeated identifier", "[A]\nx=1\nX=2\n", 3, "repeated-identifier", ""},
      {"line without =", "[A]\nx=1\njust words\n", 3, "line-without-equals", ""},
      {"entry above the first section", "x=1\n[A]\ny=2\n", 1, "entry-above-first-section", ""},
      {"empty section name", "[A]\nx=1\n[ ]\ny=2\n", 3, "empty-section-name", ""},
      {"empty identifier", "[A]\n = value\n", 2, "empty-identifier", ""},
      {"unclosed header", "[A]\n[B\nx=1\n", 2, "unclosed-section-header", ""},
      {"zero byte", std::string("[A]\nx=1\0tail\n", 13), 2, "zero-byte", ""},
      {"empty value", "[A]\nx=1\nv=\n", 3, "empty-value",
       "entry v of section [A] has an empty value: it is not written, so apply leaves the registry value as it is"},
      {"leading backslash", "[A]\nx=1\n[\\B]\ny=2\n", 3, "key-level-skipped", "starts with a backslash"},
      {"key name over 255", "[A\\" + std::string(256, 'k') + "\\C]\nx=1\n", 1, "key-name-refused",
       "a key name of 256 characters"},
      // Below SOFTWARE\Halvorn: 510 levels of the section's own are the most.
      {"key deeper than 512 levels", "[" + DeepKey(511) + "]\nx=1\n", 1, "key-name-refused", "lies 513 levels deep"},
      // SOFTWARE\Halvorn\, 243 characters and the closing backslash the update
      // writes: 261, one more than the ANSI functions take.
      {"key path over 260", "[A]\nx=1\n[" + std::string(243, 'p') + "]\ny=2\n", 3, "key-path-too-long",
       "a key path of 261 characters"},
      {"value name over 16383", "[A]\nx=1\n" + std::string(16384, 'v') + "=1\n", 3, "value-name-refused",
       "a name of 16384 characters"},
  };
  for (const Case& C : Cases) {
    const auto Warnings = CheckIniText(C.Text);
    bool Found = false;
    for (const auto& W : Warnings) {
      if (W.Code != C.Code) continue;
      Found = true;
      EXPECT_EQ(W.Line, C.Line) << C.Name << ": " << W.Text;
      EXPECT_FALSE(W.Text.empty()) << C.Name;
      EXPECT_NE(W.Text.find(C.Says), std::string::npos) << C.Name << ": " << W.Text;
      break;
    }
    EXPECT_TRUE(Found) << C.Name << ": no " << C.Code << " warning";
  }
}

TEST(CliCheckWarnings, AKeyPathOf260CharactersIsTaken) {
  for (const auto& W : CheckIniText("[" + std::string(242, 'p') + "]\ny=2\n"))
    EXPECT_NE(W.Code, "key-path-too-long") << W.Text;
}

TEST(CliCheckWarnings, CleanFileAndLineOrder) {
  EXPECT_TRUE(CheckIniText("\xEF\xBB\xBF; comment\n[Quorvel]\r\nDLLPATH = C:\\KVX\r\nLONG=" + std::string(100000, 'v') +
                           "\r\n"
                           "[Quorvel\\Settings\\SYSTEM\\INIT]\rMAXFILEHANDLES=\"60\"\r")
                  .empty());
  const auto Warnings = CheckIniText("[A]\nwords\n[a]\n[\\B]\nx\n");
  ASSERT_GE(Warnings.size(), 4u);
  for (size_t I = 1; I < Warnings.size(); ++I) EXPECT_LE(Warnings[I - 1].Line, Warnings[I].Line);
}
