#include "ini_check.h"

#include <algorithm>
#include <map>

#include "setup/ansi_text.h"
#include "setup/ascii.h"
#include "setup/ini_document.h"
#include "setup/registry_key_path.h"
#include "setup/registry_rules.h"

namespace cli {

namespace {

std::string Bracketed(std::string_view Name) { return "[" + std::string(Name) + "]"; }

// The names the findings talk about, found by the line they are on.
struct Names {
  std::map<uint32_t, std::string> SectionAt;  // header line -> section name
  std::map<uint32_t, uint32_t> FirstHeader;   // repeated header line -> first header line
  std::map<uint32_t, std::string> EntryAt;    // entry line -> identifier
  std::map<uint32_t, std::string> EntrySection;
};

Names CollectNames(const ini::Document& Doc) {
  Names N;
  std::map<std::string, uint32_t> First;
  for (size_t I = 0; I < Doc.SectionCount(); ++I) {
    const auto S = Doc.SectionAt(I);
    if (S.Line == 0) continue;
    N.SectionAt[S.Line] = std::string(S.Name);
    const auto [It, New] = First.emplace(AsciiLower(std::string(S.Name)), S.Line);
    if (!New) N.FirstHeader[S.Line] = It->second;
    for (const auto& E : Doc.EntriesOf(I)) {
      N.EntryAt[E.Line] = std::string(E.Identifier);
      N.EntrySection[E.Line] = std::string(S.Name);
    }
  }
  return N;
}

const char* FindingCode(ini::FindingKind Kind) {
  using K = ini::FindingKind;
  switch (Kind) {
    case K::RepeatedSection: return "repeated-section";
    case K::EntryInRepeatedSection: return "entry-in-repeated-section";
    case K::RepeatedIdentifier: return "repeated-identifier";
    case K::LineWithoutEquals: return "line-without-equals";
    case K::UnclosedSectionHeader: return "unclosed-section-header";
    case K::EntryAboveFirstSection: return "entry-above-first-section";
    case K::EmptySectionName: return "empty-section-name";
    case K::EmptyIdentifier: return "empty-identifier";
    case K::EmptyValue: return "empty-value";
    case K::LineCutAtZeroByte: return "zero-byte";
  }
  return "ini";
}

std::string FindingText(const ini::Finding& F, const Names& N) {
  using K = ini::FindingKind;
  const auto Section = [&](uint32_t Line) {
    const auto It = N.SectionAt.find(Line);
    return It == N.SectionAt.end() ? std::string("this section") : "section " + Bracketed(It->second);
  };
  const auto Entry = [&](uint32_t Line) {
    const auto It = N.EntryAt.find(Line);
    return It == N.EntryAt.end() ? std::string("this entry") : "entry " + It->second;
  };
  switch (F.Kind) {
    case K::RepeatedSection: {
      const auto First = N.FirstHeader.find(F.Line);
      return Section(F.Line) + " occurs again" +
             (First == N.FirstHeader.end() ? "" : " (first at line " + std::to_string(First->second) + ")") +
             ": lookups use the first one, so the entries below this header are never read";
    }
    case K::EmptyValue: {
      const auto S = N.EntrySection.find(F.Line);
      return Entry(F.Line) + (S == N.EntrySection.end() ? std::string() : " of section " + Bracketed(S->second)) +
             " has an empty value: it is not written, so apply leaves the registry value as it is";
    }
    default: return ini::Describe(F.Kind);
  }
}

// Section names that do not become the key they name: the update writes
// below "SOFTWARE\Halvorn\", where a leading backslash only makes an empty
// level that is skipped, and where a component too long or a key too deep is
// refused (the update then fails at the section's first entry). Lengths are
// the registry's rules' (registry_rules.h): characters as the system counts
// them after converting the ANSI text, not bytes.
void CheckKeyNames(const ini::Document& Doc, std::vector<CheckWarning>& Out) {
  for (size_t I = 0; I < Doc.SectionCount(); ++I) {
    const auto S = Doc.SectionAt(I);
    if (S.Line == 0 || S.Repeated || S.Name.empty()) continue;
    const std::string Name(S.Name);
    if (Name[0] == '\\')
      Out.push_back({S.Line, "key-level-skipped",
                     "section " + Bracketed(Name) +
                         " starts with a backslash: the empty level is skipped and the key is written below "
                         "SOFTWARE\\Halvorn\\ without it"});
    // The path the update hands the registry functions: the section's name
    // as it stands, between "SOFTWARE\Halvorn\" and a closing backslash.
    const registry::KeyPathMeasure Path = registry::MeasureKeyPath("SOFTWARE\\Halvorn\\" + Name + "\\");
    if (Path.LongestName > registry::MaxKeyNameLength)
      Out.push_back({S.Line, "key-name-refused",
                     "section " + Bracketed(Name) + " has a key name of " + std::to_string(Path.LongestName) +
                         " characters; the registry refuses names over " + std::to_string(registry::MaxKeyNameLength)});
    if (Path.Characters > registry::MaxAnsiKeyPathLength)
      Out.push_back({S.Line, "key-path-too-long",
                     "section " + Bracketed(Name) + " makes a key path of " + std::to_string(Path.Characters) +
                         " characters below HKEY_LOCAL_MACHINE; Windows' registry functions refuse paths over " +
                         std::to_string(registry::MaxAnsiKeyPathLength)});
    for (const ini::Document::Entry& E : Doc.EntriesOf(I))
      if (const size_t Length = Utf16Length(E.Identifier); Length > registry::MaxValueNameLength)
        Out.push_back({E.Line, "value-name-refused",
                       "entry of section " + Bracketed(Name) + " has a name of " + std::to_string(Length) +
                           " characters; the registry refuses value names over " +
                           std::to_string(registry::MaxValueNameLength)});
    if (Path.Depth > registry::MaxKeyDepth)
      Out.push_back({S.Line, "key-name-refused",
                     "section " + Bracketed(Name) + " lies " + std::to_string(Path.Depth) +
                         " levels deep; the registry refuses keys deeper than " +
                         std::to_string(registry::MaxKeyDepth)});
  }
}

}  // namespace

std::vector<CheckWarning> CheckIniText(const std::string& Bytes) {
  const ini::Document Doc = ini::Document::Parse(Bytes);
  const Names N = CollectNames(Doc);
  std::vector<CheckWarning> Out;
  for (const ini::Finding& F : Doc.Findings()) Out.push_back({F.Line, FindingCode(F.Kind), FindingText(F, N)});
  CheckKeyNames(Doc, Out);
  std::stable_sort(Out.begin(), Out.end(),
                   [](const CheckWarning& A, const CheckWarning& B) { return A.Line < B.Line; });
  if (Doc.FindingCount() > Doc.Findings().size())
    Out.push_back(
        {0, "more", std::to_string(Doc.FindingCount() - Doc.Findings().size()) + " further findings are not shown"});
  return Out;
}

}  // namespace cli
