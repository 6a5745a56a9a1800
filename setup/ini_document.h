// Our own INI parser with the profile function's rules, and the parsed
// document the reader keeps; it works on bytes alone (reader, lint, fuzzing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ini_reader.h"

namespace ini {

// Larger files are refused rather than read: a configuration file is a few
// kilobytes. The parsed form takes a few times the file's size, and the
// listings, which show every repeat, more for a file of one short line repeated.
constexpr uint64_t MaxFileSize = uint64_t{64} << 20;

// What the rules drop or bend, with the line it happened on (1-based), so a
// lint can tell the author why an entry does not show up.
enum class FindingKind {
  RepeatedSection,         // listed again, but lookups use its first occurrence
  EntryInRepeatedSection,  // unreachable: lookups use the first occurrence
  RepeatedIdentifier,      // listed again, but a lookup gives the first value
  LineWithoutEquals,       // neither listed nor found
  UnclosedSectionHeader,   // "[" without "]": ignored, entries stay above
  EntryAboveFirstSection,  // belongs to the nameless section: never listed
  EmptySectionName,        // "[]": never listed
  EmptyIdentifier,         // "=value": never listed
  EmptyValue,              // "name=": never listed, so never written
  LineCutAtZeroByte,       // the text after a zero byte is ignored
};

struct Finding {
  FindingKind Kind;
  uint32_t Line;
};

// A short English description of a finding, for lint output.
const char* Describe(FindingKind Kind);

// One parsed INI text. Names and values point into the document's own copy of
// the bytes; comparisons of names ignore ASCII case only.
class Document {
 public:
  struct Section {
    std::string_view Name;
    uint32_t Line;  // 0 for the nameless section above the first header
    bool Repeated;  // a later occurrence of a name seen before
  };
  struct Entry {
    std::string_view Identifier;
    std::string_view Value;  // quotes removed
    uint32_t Line;
  };

  Document();  // an empty file
  // Parses Bytes; never fails, whatever they hold.
  static Document Parse(std::string Bytes);

  // Every section name in file order, repeats included, empty names skipped.
  // List is emptied first.
  void ListSections(TStringList& List) const;
  // The identifiers of the first section named Section, in file order, repeats
  // included, empty ones skipped. List is emptied first.
  void ListIdentifiers(std::string_view Section, TStringList& List) const;
  // The whole first value of Identifier in the first section named Section,
  // or Default when there is none.
  std::string ReadValue(std::string_view Section, std::string_view Identifier, std::string_view Default) const;

  // The section headers in file order (the nameless section first when it
  // holds entries), and the entries of a section, repeats included, as the
  // listings show them; a repeated section's entries are never kept, since
  // no lookup or listing reaches them.
  size_t SectionCount() const { return FSections.size(); }
  Section SectionAt(size_t Index) const;
  std::vector<Entry> EntriesOf(size_t SectionIndex) const;

  // What the rules dropped, in line order; at most MaxFindings are kept and
  // FindingCount() tells how many there were.
  static constexpr size_t MaxFindings = 10000;
  const std::vector<Finding>& Findings() const { return FFindings; }
  size_t FindingCount() const { return FFindingCount; }

 private:
  friend class Parser;

  // Offsets into FText: names and values are zero-terminated there.
  struct SectionRec {
    uint32_t Name;
    uint32_t Line;
    uint32_t FirstEntry;
    uint32_t EntryEnd;
    bool Repeated;
  };
  struct EntryRec {
    uint32_t Identifier;
    uint32_t Value;
    uint32_t Line;
  };
  // Open addressing: Index is item + 1, 0 marks a free slot.
  struct Slot {
    uint32_t Index;
    uint32_t Hash;
  };

  std::string_view TextAt(uint32_t Offset) const;
  uint32_t HashSection(std::string_view Name) const;
  uint32_t HashEntry(uint32_t Section, std::string_view Identifier) const;
  // Makes room for Count keys, keeping the table at most half full.
  static void Grow(std::vector<Slot>& Table, size_t Count);
  static void Insert(std::vector<Slot>& Table, uint32_t Hash, uint32_t Index);
  // The slot holding the name, or the free slot where it belongs; the table
  // must not be empty.
  size_t SectionSlot(std::string_view Name, uint32_t Hash) const;
  size_t EntrySlot(uint32_t Section, std::string_view Identifier, uint32_t Hash) const;
  // Index of the first section named Name, or -1.
  int64_t FindSection(std::string_view Name) const;
  int64_t FindEntry(uint32_t Section, std::string_view Identifier) const;
  void AddFinding(FindingKind Kind, uint32_t Line);

  std::string FText;  // the bytes, rewritten in place, plus a final zero
  std::vector<SectionRec> FSections;
  std::vector<EntryRec> FEntries;
  std::vector<Slot> FSectionIndex;
  std::vector<Slot> FEntryIndex;
  size_t FSectionKeys = 0;
  size_t FEntryKeys = 0;
  std::vector<Finding> FFindings;
  size_t FFindingCount = 0;
};

// A reader that answers from Doc alone, never from the file: readers made
// over one parsed document all see the same content, whatever happens to the
// file meanwhile (the dry run of an update and the update itself).
std::unique_ptr<IniReader> NewDocumentReader(std::shared_ptr<const Document> Doc);

}  // namespace ini
