#include "ini_reader.h"

#include <string_view>
#include <unordered_map>

#include "ascii.h"

namespace {

// Index of each identifier's first line; lines without "=" have no identifier.
std::unordered_map<std::string, size_t> IndexByIdentifier(const TStringList& List) {
  std::unordered_map<std::string, size_t> Index;
  for (size_t I = 0; I < List.size(); ++I) {
    const auto Eq = List[I].find('=');
    if (Eq != std::string::npos) Index.emplace(AsciiLower(std::string_view(List[I]).substr(0, Eq)), I);
  }
  return Index;
}

}  // namespace

void IniReader::ListSectionValues(const std::string& Section, TStringList& List) {
  TStringList Identifiers;
  ListIdentifiers(Section, Identifiers);
  // An index keeps this linear: a section's lines are matched by identifier
  // instead of scanning the list once per identifier.
  auto Index = IndexByIdentifier(List);
  for (const std::string& Identifier : Identifiers) {
    const std::string Value = ReadValue(Section, Identifier, "");
    const std::string Key = AsciiLower(Identifier);
    const auto Found = Index.find(Key);
    if (!Value.empty()) {
      std::string Line = Identifier + "=" + Value;
      if (Found != Index.end()) {
        List[Found->second] = std::move(Line);
      } else {
        List.push_back(std::move(Line));
        Index.emplace(Key, List.size() - 1);
      }
    } else if (Found != Index.end()) {
      List.erase(List.begin() + static_cast<std::ptrdiff_t>(Found->second));
      Index = IndexByIdentifier(List);
    }
  }
}
