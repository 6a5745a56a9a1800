// Our reader beside the system's profile functions (here Wine's), file by
// file: every file of the fuzzing corpus and every row of the reader's table
// is read through both, and every listing and lookup must agree, except where
// we differ on purpose; each such difference is named below with its reason.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ini_rows.h"
#include "platform/ini_file.h"
#include "setup/ansi_text.h"
#include "tests/support/test_support.h"

namespace ini_test {
namespace {

using testing_support::TempDir;

// A reader over GetPrivateProfileSectionNamesA, GetPrivateProfileSectionA and
// GetPrivateProfileStringA, with buffers larger than the file, so the system
// cuts nothing.
class ProfileReader final : public IniReader {
 public:
  explicit ProfileReader(std::string FileName) : FFileName(std::move(FileName)) {
    std::error_code Ignored;
    const auto Size = std::filesystem::file_size(FFileName, Ignored);
    FBuffer.resize(static_cast<size_t>(Ignored ? 0 : Size) + 65536);
  }

  std::string ReadValue(const std::string& Section, const std::string& Identifier,
                        const std::string& Default) override {
    const DWORD Length = GetPrivateProfileStringA(Section.c_str(), Identifier.c_str(), Default.c_str(), FBuffer.data(),
                                                  Capacity(), FFileName.c_str());
    return std::string(FBuffer.data(), Length);
  }
  void ListSections(TStringList& List) override {
    List = Split(GetPrivateProfileSectionNamesA(FBuffer.data(), Capacity(), FFileName.c_str()));
  }
  // The identifiers of the section's "identifier=value" lines, in file order.
  void ListIdentifiers(const std::string& Section, TStringList& List) override {
    List.clear();
    for (const std::string& Line :
         Split(GetPrivateProfileSectionA(Section.c_str(), FBuffer.data(), Capacity(), FFileName.c_str()))) {
      const auto Eq = Line.find('=');
      if (Eq != std::string::npos) List.push_back(Line.substr(0, Eq));
    }
  }

 private:
  DWORD Capacity() const { return static_cast<DWORD>(FBuffer.size()); }
  // A list of zero-terminated texts ending in an empty one, as the system
  // fills it: an empty text inside it ends it for every caller.
  TStringList Split(DWORD Length) const {
    TStringList Out;
    for (size_t At = 0; At < Length && FBuffer[At] != '\0';) {
      Out.emplace_back(FBuffer.data() + At);
      At += Out.back().size() + 1;
    }
    return Out;
  }

  std::string FFileName;
  std::vector<char> FBuffer;
};

// Every listing, and the lookup of every identifier either lists (and of one
// no file holds), through Reader, one line each.
std::vector<std::string> Walk(IniReader& Reader) {
  std::vector<std::string> Out;
  TStringList Sections;
  Reader.ListSections(Sections);
  std::string Joined;
  for (const std::string& S : Sections) Joined += S + "|";
  Out.push_back("sections: " + Joined);
  for (const std::string& S : Sections) {
    TStringList Identifiers;
    Reader.ListIdentifiers(S, Identifiers);
    std::string Ids;
    for (const std::string& I : Identifiers) Ids += I + "|";
    Out.push_back("[" + S + "] identifiers: " + Ids);
    Identifiers.push_back("no such identifier");
    for (const std::string& I : Identifiers)
      Out.push_back("[" + S + "] " + I + " = " + Reader.ReadValue(S, I, "DEFAULT"));
  }
  return Out;
}

// Where our reader differs from the profile functions on purpose, by file or
// row, and why. Wine's profile functions are Wine's: a difference that is
// Wine's own oddity, not Windows', says so.
struct KnownDifference {
  std::string Reason;
  std::vector<std::string> Ours;    // the lines of our walk the profile functions' lacks
  std::vector<std::string> Theirs;  // and theirs that ours lacks
  unsigned CodePage = 0;            // the ANSI code page it shows in; 0 for every one
};

const std::map<std::string, KnownDifference>& Differences() {
  const std::string EmptyIdentifier =
      "an entry with an empty identifier (\"=value\"): the profile functions list it as an empty name, which ends "
      "the listing of every caller that reads it as a list of names; our reader leaves it out and lists the rest";
  const std::string SurrogatePair =
      "a character outside the first Unicode plane in a UTF-16 or UTF-8 file (a surrogate pair) is one character, so "
      "one "
      "\"?\" in the ANSI code page; Wine's profile functions give one \"?\" for each half";
  const std::string OddLastByte =
      "an odd last byte of a UTF-16 file holds no whole character and is left out; Wine reads it as a character of "
      "its own";
  const std::string LackingName =
      "a section name of characters the ANSI code page lacks (in a UTF-16 or UTF-8 file) reads as \"?\" for each, "
      "and our reader finds its entries under that name as it lists it; Wine's profile functions look the listed "
      "name up in the file's Unicode text again, and find no such section";
  // The next two are Wine's behaviour beside rules written for the profile
  // function of Windows, which is not at hand here to settle them.
  const std::string OtherSpace =
      "our rules trim spaces and tabs around names and values; Wine trims vertical tabs and form feeds too";
  const std::string ZeroByte =
      "a zero byte: our rules end the line there; Wine reads the whole line and only the names it returns end at the "
      "zero, so \"[Z\\0QW32]\" is a section named \"Z\" for Wine and no header for us";
  static const std::map<std::string, KnownDifference> Known = {
      {"corpus repeats.ini", {EmptyIdentifier, {"[B] identifiers: z|q|"}, {"[B] identifiers: |z|q|", "[B]  = empty"}}},
      {"row rule9_empty_identifier_not_listed",
       {EmptyIdentifier, {"[S] identifiers: b|", "row: b"}, {"[S] identifiers: |b|", "[S]  = v", "row: |b"}}},
      {"corpus utf16le.ini", {SurrogatePair, {"[Quorvel] CONFIGFILE01 = ??"}, {"[Quorvel] CONFIGFILE01 = ???"}}},
      {"corpus utf16be.ini", {SurrogatePair, {"[Quorvel] CONFIGFILE01 = ??"}, {"[Quorvel] CONFIGFILE01 = ???"}}},
      {"row rule12_utf16le_outside_the_code_page",
       {SurrogatePair, {"[S] k = ??.", "row: ??."}, {"[S] k = ???.", "row: ???."}}},
      {"row rule12_utf16be_outside_the_code_page",
       {SurrogatePair, {"[S] k = ??.", "row: ??."}, {"[S] k = ???.", "row: ???."}}},
      {"row rule12_utf16_japanese",
       {LackingName, {"[???] identifiers: k|", "[???] k = ??"}, {"[???] identifiers: "}, 1252}},
      {"row rule12_utf8_mark_cyrillic",
       {LackingName, {"[???] identifiers: k|", "[???] k = ???"}, {"[???] identifiers: "}, 1252}},
      {"row rule12_utf16_unpaired_surrogates_and_odd_last_byte",
       {OddLastByte, {"[S] k = a?b?", "row: a?b?"}, {"[S] k = a?b?x", "row: a?b?x"}}},
      {"row rule2_only_space_and_tab_trimmed",
       {OtherSpace, {"[S] k = \x0Bv\x0C", "row: \x0Bv\x0C"}, {"[S] k = v", "row: v"}}},
      {"row rule12_utf8_mark_outside_the_code_page",
       {SurrogatePair, {"[S] k = ??.", "row: ??."}, {"[S] k = ???.", "row: ???."}}},
      {"corpus zero_bytes.ini",
       {ZeroByte,
        {"sections: Quorvel|"},
        {"sections: Quorvel|Z|", "[Z] identifiers: ZQ|", "[Z] ZQ = x", "[Z] no such identifier = DEFAULT"}}},
  };
  return Known;
}

// The lines of A that B lacks and those of B that A lacks, each in its
// order; a line held twice by one and once by the other counts once apart.
std::pair<std::vector<std::string>, std::vector<std::string>> LinesApart(const std::vector<std::string>& A,
                                                                         const std::vector<std::string>& B) {
  const auto Minus = [](const std::vector<std::string>& From, const std::vector<std::string>& Take) {
    std::multiset<std::string> Left(Take.begin(), Take.end());
    std::vector<std::string> Out;
    for (const std::string& L : From) {
      if (const auto It = Left.find(L); It != Left.end())
        Left.erase(It);
      else
        Out.push_back(L);
    }
    return Out;
  };
  return {Minus(A, B), Minus(B, A)};
}

// True when Bytes start with a byte-order mark (UTF-16 or UTF-8) and their
// text holds a character the ANSI code page lacks.
bool MarkedTextOutsideTheCodePage(const std::string& Bytes) {
  const auto Starts = [&](std::string_view Mark) { return Bytes.compare(0, Mark.size(), Mark) == 0; };
  std::u16string Text;
  if (Starts("\xFF\xFE") || Starts("\xFE\xFF"))
    Text = Utf16FromBytes(std::string_view(Bytes).substr(2), Starts("\xFE\xFF"));
  else if (Starts("\xEF\xBB\xBF"))
    Text = Utf16FromUtf8(std::string_view(Bytes).substr(3));
  else
    return false;
  return !ExactAnsiFromUtf16(Text);
}

// Compares the two readers on File, named Name; where they differ, it must be
// exactly the difference named for it. Returns whether it compared them.
bool Compare(const std::string& Name, const std::string& File, const Row* R) {
  SCOPED_TRACE(Name);
  // Wine's profile functions convert a file with a byte-order mark with "best
  // fit": where the code page lacks a character they write a look-alike ("a"
  // for "\u00e4", "\\" for a full-width backslash), where ours write "?" and
  // never another character (AnsiText's tables hold that). In Windows-1252 the
  // differences this makes are listed above one by one; in another code page
  // such a file is not compared, and the rows of that code page's own
  // characters are.
  std::error_code NoFile;
  if (AnsiCodePage() != 1252 && std::filesystem::is_regular_file(File, NoFile) &&
      MarkedTextOutsideTheCodePage(testing_support::ReadFile(File)))
    return false;
  const auto Ours = NewIniFile(File);
  ProfileReader Theirs(File);
  std::vector<std::string> Got = Walk(*Ours), Want = Walk(Theirs);
  if (R) {
    Got.push_back("row: " + Perform(*Ours, R->Op, R->Section, R->Identifier));
    Want.push_back("row: " + Perform(Theirs, R->Op, R->Section, R->Identifier));
  }
  auto Known = Differences().find(Name);
  if (Known != Differences().end() && Known->second.CodePage && Known->second.CodePage != AnsiCodePage())
    Known = Differences().end();
  if (Known == Differences().end()) {
    EXPECT_EQ(Got, Want);
    return true;
  }
  // Exactly the named difference: these lines ours alone, those theirs alone.
  const auto [OursOnly, TheirsOnly] = LinesApart(Got, Want);
  EXPECT_EQ(OursOnly, Known->second.Ours) << Known->second.Reason;
  EXPECT_EQ(TheirsOnly, Known->second.Theirs) << Known->second.Reason;
  return true;
}

TEST(IniProfile, EveryCorpusFileReadsAsTheProfileFunctionsReadIt) {
  const std::string Corpus = testing_support::BuildPath(OMBRINE_INI_CORPUS);
  size_t Files = 0;
  for (const auto& Entry : std::filesystem::directory_iterator(Corpus)) {
    TempDir Dir;
    const std::string File = Dir.File("net.ini");
    std::filesystem::copy_file(Entry.path(), File);
    Files += Compare("corpus " + Entry.path().filename().string(), File, nullptr);
  }
  EXPECT_GE(Files, 10u);
}

// Wine's profile functions take a section name or an identifier of at most
// 32,767 characters: they convert it into a counted UTF-16 string, and for a
// longer one they go on with that string unset and read whatever pointer the
// caller's stack left there (seen: a fault in the section lookup, in the
// 64-bit build with the test built at -O1).
constexpr size_t LongestNameWineTakes = 32767;

// The longest section name or identifier of Ini's lines (a line ending at "]"
// or "=", or the whole line).
size_t LongestName(std::string_view Ini) {
  size_t Longest = 0;
  for (size_t Start = 0; Start < Ini.size();) {
    const size_t End = std::min(Ini.find('\n', Start), Ini.size());
    const std::string_view Line = Ini.substr(Start, End - Start);
    Longest = std::max(Longest, std::min(Line.size(), std::min(Line.find(']'), Line.find('='))));
    Start = End + 1;
  }
  return Longest;
}

TEST(IniProfile, EveryTableRowReadsAsTheProfileFunctionsReadIt) {
  size_t Compared = 0;
  for (const Row& R : Rows()) {
    // Rows about the file itself (its size, its kind) are the reader's own.
    if (R.Make && std::string(R.Name).rfind("bad_", 0) == 0) continue;
    // Such a row runs through our reader in the ini tables alone.
    if (LongestName(R.Ini) > LongestNameWineTakes) continue;
    TempDir Dir;
    std::string File = Dir.File("net.ini");
    if (R.Make)
      File = R.Make(Dir);
    else
      testing_support::WriteFile(File, R.Ini);
    Compared += Compare(std::string("row ") + R.Name, File, &R);
  }
  EXPECT_GE(Compared, Rows().size() * 2 / 3) << "most rows hold no character the code page lacks";
}

}  // namespace
}  // namespace ini_test
