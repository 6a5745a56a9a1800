#include "ini_document.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace ini {

namespace {

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

unsigned char Lower(char C) {
  const auto U = static_cast<unsigned char>(C);
  return (U >= 'A' && U <= 'Z') ? static_cast<unsigned char>(U - 'A' + 'a') : U;
}

// The system's calls take C strings, so a name ends at its first zero byte.
std::string_view UpToZero(std::string_view Text) { return Text.substr(0, Text.find('\0')); }

// A stored name is zero-terminated in the document's text.
bool EqualsIgnoringCase(const char* Stored, std::string_view Name) {
  for (const char C : Name) {
    if (*Stored == '\0' || Lower(*Stored) != Lower(C)) return false;
    ++Stored;
  }
  return *Stored == '\0';
}

// Seeded per process, so that no file can be written to make every name
// land in one bucket.
uint64_t HashSeed() {
  static const uint64_t Seed = [] {
    std::random_device Device;
    return (uint64_t{Device()} << 32) ^ Device();
  }();
  return Seed;
}

uint32_t HashIgnoringCase(std::string_view Text, uint64_t Seed) {
  uint64_t H = Seed ^ (Text.size() * 0x9E3779B97F4A7C15ull);
  for (const char C : Text) H = (H ^ Lower(C)) * 0x100000001B3ull;
  H ^= H >> 32;
  H *= 0xD6E8FEB86659FD93ull;
  H ^= H >> 32;
  return static_cast<uint32_t>(H);
}

}  // namespace

const char* Describe(FindingKind Kind) {
  switch (Kind) {
    case FindingKind::RepeatedSection: return "section repeated: its first occurrence is the one that is read";
    case FindingKind::EntryInRepeatedSection:
      return "entry in a repeated section: never read, only the first occurrence is";
    case FindingKind::RepeatedIdentifier: return "identifier repeated in its section: the first value is the one read";
    case FindingKind::LineWithoutEquals: return "line without \"=\": not an entry, ignored";
    case FindingKind::UnclosedSectionHeader:
      return "section header without \"]\": ignored, the lines below stay in the section above";
    case FindingKind::EntryAboveFirstSection: return "entry above the first section header: never listed";
    case FindingKind::EmptySectionName: return "empty section name: never listed";
    case FindingKind::EmptyIdentifier: return "empty identifier: never listed";
    case FindingKind::EmptyValue: return "empty value: apply leaves the registry value as it is";
    case FindingKind::LineCutAtZeroByte: return "zero byte: the rest of the line is ignored";
  }
  return "unknown finding";
}

// Walks the text once, line by line, splitting it in place.
class Parser {
 public:
  explicit Parser(Document& D) : FDoc(D), FText(D.FText.data()), FSize(D.FText.size() - 1) {}

  void Run() {
    size_t Pos = 0;
    if (FSize >= 3 && std::memcmp(FText, "\xEF\xBB\xBF", 3) == 0) Pos = 3;
    uint32_t Line = 0;
    while (Pos < FSize) {
      ++Line;
      size_t End = Pos;
      while (End < FSize && FText[End] != '\n' && FText[End] != '\r') ++End;
      // Taken before the line is split: splitting may overwrite the line break.
      size_t Next = End;
      if (Next < FSize) Next += (FText[Next] == '\r' && Next + 1 < FSize && FText[Next + 1] == '\n') ? 2 : 1;
      if (const void* Zero = std::memchr(FText + Pos, '\0', End - Pos)) {
        End = static_cast<size_t>(static_cast<const char*>(Zero) - FText);
        FDoc.AddFinding(FindingKind::LineCutAtZeroByte, Line);
      }
      ParseLine(Pos, End, Line);
      Pos = Next;
    }
    FDoc.FSections.shrink_to_fit();
    FDoc.FEntries.shrink_to_fit();
    std::stable_sort(FDoc.FFindings.begin(), FDoc.FFindings.end(),
                     [](const Finding& A, const Finding& B) { return A.Line < B.Line; });
  }

 private:
  void Trim(size_t& Begin, size_t& End) const {
    while (Begin < End && IsBlank(FText[Begin])) ++Begin;
    while (End > Begin && IsBlank(FText[End - 1])) --End;
  }

  void ParseLine(size_t Begin, size_t End, uint32_t Line) {
    Trim(Begin, End);
    if (Begin == End || FText[Begin] == ';') return;
    if (FText[Begin] == '[') {
      // The name runs to the last "]" of the line.
      const std::string_view Rest(FText + Begin + 1, End - Begin - 1);
      const size_t Close = Rest.rfind(']');
      if (Close == std::string_view::npos) {
        FDoc.AddFinding(FindingKind::UnclosedSectionHeader, Line);
        return;
      }
      size_t NameBegin = Begin + 1;
      size_t NameEnd = NameBegin + Close;
      Trim(NameBegin, NameEnd);
      FText[NameEnd] = '\0';
      FSeenSection = true;
      AddSection(static_cast<uint32_t>(NameBegin), Line);
      return;
    }
    const void* Equals = std::memchr(FText + Begin, '=', End - Begin);
    if (!Equals) {
      FDoc.AddFinding(FindingKind::LineWithoutEquals, Line);
      return;
    }
    const size_t Eq = static_cast<size_t>(static_cast<const char*>(Equals) - FText);
    size_t IdBegin = Begin, IdEnd = Eq;
    size_t ValueBegin = Eq + 1, ValueEnd = End;
    Trim(IdBegin, IdEnd);
    Trim(ValueBegin, ValueEnd);
    if (ValueEnd - ValueBegin >= 2 && FText[ValueBegin] == FText[ValueEnd - 1] &&
        (FText[ValueBegin] == '"' || FText[ValueBegin] == '\'')) {
      ++ValueBegin;
      --ValueEnd;
    }
    FText[IdEnd] = '\0';
    FText[ValueEnd] = '\0';
    AddEntry(static_cast<uint32_t>(IdBegin), IdEnd - IdBegin, static_cast<uint32_t>(ValueBegin), ValueEnd - ValueBegin,
             Line);
  }

  void AddSection(uint32_t Name, uint32_t Line) {
    const std::string_view NameText(FText + Name);
    const uint32_t Hash = FDoc.HashSection(NameText);
    Document::Grow(FDoc.FSectionIndex, FDoc.FSectionKeys + 1);
    const size_t At = FDoc.SectionSlot(NameText, Hash);
    const bool Repeated = FDoc.FSectionIndex[At].Index != 0;
    if (NameText.empty() && Line != 0)
      FDoc.AddFinding(FindingKind::EmptySectionName, Line);  // says enough for a repeated one too
    else if (Repeated)
      FDoc.AddFinding(FindingKind::RepeatedSection, Line);
    FCurrentRepeated = Repeated;
    if (Repeated && NameText.empty()) return;  // no listing shows it, no lookup reaches it
    const auto Index = static_cast<uint32_t>(FDoc.FSections.size());
    const auto Entries = static_cast<uint32_t>(FDoc.FEntries.size());
    FDoc.FSections.push_back({Name, Line, Entries, Entries, Repeated});
    if (!Repeated) {
      FDoc.FSectionIndex[At] = {Index + 1, Hash};
      ++FDoc.FSectionKeys;
    }
  }

  void AddEntry(uint32_t Identifier, size_t IdLength, uint32_t Value, size_t ValueLength, uint32_t Line) {
    if (!FSeenSection) {
      // Lines above the first header form a section whose name is empty; the
      // final zero of the text serves as that name.
      AddSection(static_cast<uint32_t>(FSize), 0);
      FSeenSection = true;
    }
    if (FCurrentRepeated) {
      FDoc.AddFinding(FindingKind::EntryInRepeatedSection, Line);
      return;
    }
    if (FDoc.FSections.back().Line == 0) FDoc.AddFinding(FindingKind::EntryAboveFirstSection, Line);
    if (IdLength == 0) FDoc.AddFinding(FindingKind::EmptyIdentifier, Line);
    const auto Section = static_cast<uint32_t>(FDoc.FSections.size() - 1);
    const std::string_view Id(FText + Identifier, IdLength);
    const auto Index = static_cast<uint32_t>(FDoc.FEntries.size());
    // One probe both finds an earlier occurrence and places a new one.
    const uint32_t Hash = FDoc.HashEntry(Section, Id);
    Document::Grow(FDoc.FEntryIndex, FDoc.FEntryKeys + 1);
    const size_t At = FDoc.EntrySlot(Section, Id, Hash);
    const bool First = FDoc.FEntryIndex[At].Index == 0;
    if (First) {
      FDoc.FEntryIndex[At] = {Index + 1, Hash};
      ++FDoc.FEntryKeys;
      // Only the first value is read, and only a listed entry is written.
      const bool Listed = IdLength != 0 && FText[FDoc.FSections.back().Name] != '\0';
      if (ValueLength == 0 && Listed) FDoc.AddFinding(FindingKind::EmptyValue, Line);
    } else {
      FDoc.AddFinding(FindingKind::RepeatedIdentifier, Line);
    }
    FDoc.FEntries.push_back({Identifier, Value, Line});
    FDoc.FSections.back().EntryEnd = Index + 1;
  }

  Document& FDoc;
  char* FText;
  size_t FSize;  // without the final zero
  bool FSeenSection = false;
  bool FCurrentRepeated = false;
};

Document::Document() : FText(1, '\0') {}

Document Document::Parse(std::string Bytes) {
  Document D;
  // The final zero ends a name or value that runs to the end of the text.
  Bytes.push_back('\0');
  D.FText = std::move(Bytes);
  Parser(D).Run();
  return D;
}

std::string_view Document::TextAt(uint32_t Offset) const { return std::string_view(FText.data() + Offset); }

uint32_t Document::HashSection(std::string_view Name) const { return HashIgnoringCase(Name, HashSeed()); }

uint32_t Document::HashEntry(uint32_t Section, std::string_view Identifier) const {
  return HashIgnoringCase(Identifier, HashSeed() ^ ((Section + 1ull) * 0xC2B2AE3D27D4EB4Full));
}

void Document::Grow(std::vector<Slot>& Table, size_t Count) {
  // Kept at most half full, so probes stay short.
  if (Count * 2 <= Table.size()) return;
  std::vector<Slot> Old;
  Old.swap(Table);
  Table.assign(std::max<size_t>(16, Old.size() * 2), Slot{0, 0});
  for (const Slot& S : Old)
    if (S.Index != 0) Insert(Table, S.Hash, S.Index - 1);
}

void Document::Insert(std::vector<Slot>& Table, uint32_t Hash, uint32_t Index) {
  const size_t Mask = Table.size() - 1;
  size_t I = Hash & Mask;
  while (Table[I].Index != 0) I = (I + 1) & Mask;
  Table[I] = Slot{Index + 1, Hash};
}

size_t Document::SectionSlot(std::string_view Name, uint32_t Hash) const {
  const size_t Mask = FSectionIndex.size() - 1;
  size_t I = Hash & Mask;
  for (; FSectionIndex[I].Index != 0; I = (I + 1) & Mask) {
    const Slot& S = FSectionIndex[I];
    if (S.Hash == Hash && EqualsIgnoringCase(FText.data() + FSections[S.Index - 1].Name, Name)) break;
  }
  return I;
}

size_t Document::EntrySlot(uint32_t Section, std::string_view Identifier, uint32_t Hash) const {
  const SectionRec& Sec = FSections[Section];
  const size_t Mask = FEntryIndex.size() - 1;
  size_t I = Hash & Mask;
  for (; FEntryIndex[I].Index != 0; I = (I + 1) & Mask) {
    const Slot& S = FEntryIndex[I];
    const uint32_t E = S.Index - 1;
    if (S.Hash == Hash && E >= Sec.FirstEntry && E < Sec.EntryEnd &&
        EqualsIgnoringCase(FText.data() + FEntries[E].Identifier, Identifier))
      break;
  }
  return I;
}

int64_t Document::FindSection(std::string_view Name) const {
  if (FSectionIndex.empty()) return -1;
  const Slot& S = FSectionIndex[SectionSlot(Name, HashSection(Name))];
  return S.Index == 0 ? -1 : int64_t{S.Index} - 1;
}

int64_t Document::FindEntry(uint32_t Section, std::string_view Identifier) const {
  if (FEntryIndex.empty()) return -1;
  const Slot& S = FEntryIndex[EntrySlot(Section, Identifier, HashEntry(Section, Identifier))];
  return S.Index == 0 ? -1 : int64_t{S.Index} - 1;
}

void Document::AddFinding(FindingKind Kind, uint32_t Line) {
  ++FFindingCount;
  if (FFindings.size() < MaxFindings) FFindings.push_back({Kind, Line});
}

void Document::ListSections(TStringList& List) const {
  List.clear();
  for (const SectionRec& S : FSections) {
    const std::string_view Name = TextAt(S.Name);
    if (Name.empty()) continue;  // would end the platform's listing: skipped instead
    List.emplace_back(Name);
  }
}

void Document::ListIdentifiers(std::string_view Section, TStringList& List) const {
  List.clear();
  const int64_t S = FindSection(UpToZero(Section));
  if (S < 0) return;
  for (uint32_t E = FSections[S].FirstEntry; E < FSections[S].EntryEnd; ++E) {
    const std::string_view Id = TextAt(FEntries[E].Identifier);
    if (!Id.empty()) List.emplace_back(Id);
  }
}

std::string Document::ReadValue(std::string_view Section, std::string_view Identifier, std::string_view Default) const {
  const int64_t S = FindSection(UpToZero(Section));
  const int64_t E = S < 0 ? -1 : FindEntry(static_cast<uint32_t>(S), UpToZero(Identifier));
  if (E < 0) return std::string(Default);
  return std::string(TextAt(FEntries[E].Value));
}

Document::Section Document::SectionAt(size_t Index) const {
  const SectionRec& S = FSections.at(Index);
  return Section{TextAt(S.Name), S.Line, S.Repeated};
}

std::vector<Document::Entry> Document::EntriesOf(size_t SectionIndex) const {
  const SectionRec& S = FSections.at(SectionIndex);
  std::vector<Entry> Out;
  Out.reserve(S.EntryEnd - S.FirstEntry);
  for (uint32_t E = S.FirstEntry; E < S.EntryEnd; ++E)
    Out.push_back(Entry{TextAt(FEntries[E].Identifier), TextAt(FEntries[E].Value), FEntries[E].Line});
  return Out;
}

namespace {

class DocumentReader final : public IniReader {
 public:
  explicit DocumentReader(std::shared_ptr<const Document> Doc) : FDoc(std::move(Doc)) {}
  std::string ReadValue(const std::string& Section, const std::string& Identifier,
                        const std::string& Default) override {
    return FDoc->ReadValue(Section, Identifier, Default);
  }
  void ListSections(TStringList& List) override { FDoc->ListSections(List); }
  void ListIdentifiers(const std::string& Section, TStringList& List) override { FDoc->ListIdentifiers(Section, List); }

 private:
  std::shared_ptr<const Document> FDoc;
};

}  // namespace

std::unique_ptr<IniReader> NewDocumentReader(std::shared_ptr<const Document> Doc) {
  return std::make_unique<DocumentReader>(std::move(Doc));
}

}  // namespace ini
