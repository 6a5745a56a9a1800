/*
 * Splits, joins and compares backslash-separated key paths, and folds the case of a name's bytes.
 * Splitting and comparing share one cursor walk, NextComponent, so doubled and trailing
 * backslashes vanish alike in both. The checked splits differ just in how they measure a
 * component; KeyPathComponents and the comparisons apply no limits.
 */
#include "registry_key_path.h"

#include "ansi_text.h"

namespace registry {

namespace {

// The next component of Path from Pos on (empty components skipped); false
// when there is none left.
bool NextComponent(std::string_view Path, size_t& Pos, std::string_view& Component) {
  while (Pos < Path.size() && Path[Pos] == '\\') ++Pos;
  if (Pos >= Path.size()) return false;
  size_t End = Path.find('\\', Pos);
  if (End == std::string_view::npos) End = Path.size();
  Component = Path.substr(Pos, End - Pos);
  // Pos stays on the backslash, which the next call skips; Component is a view and lives no longer
  // than Path's text.
  Pos = End;
  return true;
}

// SplitKeyPath, a component's length measured by Length.
template <class Measure>
std::optional<std::vector<std::string>> Split(const std::string& Path, Measure Length) {
  // Tested here because the walk would silently skip a leading backslash.
  if (!Path.empty() && Path.front() == '\\') return std::nullopt;
  std::vector<std::string> Parts;
  size_t Pos = 0;
  std::string_view Part;
  while (NextComponent(Path, Pos, Part)) {
    if (Length(Part) > MaxKeyNameLength) return std::nullopt;
    // Tested before appending, so 512 components pass and a 513th refuses the whole path.
    if (Parts.size() == MaxKeyDepth) return std::nullopt;
    Parts.emplace_back(Part);
  }
  return Parts;
}

}  // namespace

std::optional<std::vector<std::string>> SplitKeyPath(const std::string& Path) {
  return Split(Path, [](std::string_view Part) { return Part.size(); });
}

std::optional<std::vector<std::string>> SplitUtf8KeyPath(const std::string& Path) {
  // A two-byte UTF-8 letter such as U+00FC counts as one unit here.
  return Split(Path, [](std::string_view Part) { return Utf16FromUtf8(Part).size(); });
}

std::vector<std::string> KeyPathComponents(std::string_view Path) {
  std::vector<std::string> Parts;
  size_t Pos = 0;
  std::string_view Part;
  while (NextComponent(Path, Pos, Part)) Parts.emplace_back(Part);
  return Parts;
}

bool KeyPathRefused(const std::string& Path) { return !SplitKeyPath(Path); }

std::string JoinKeyPath(const std::vector<std::string>& Components, size_t Count) {
  std::string Out;
  for (size_t I = 0; I < Components.size() && I < Count; ++I) {
    if (I) Out += '\\';
    Out += Components[I];
  }
  return Out;
}

int CompareKeyPaths(std::string_view A, std::string_view B) {
  size_t PosA = 0, PosB = 0;
  std::string_view PartA, PartB;
  for (;;) {
    const bool HasA = NextComponent(A, PosA, PartA);
    const bool HasB = NextComponent(B, PosB, PartB);
    // A path that ends first sorts first: "a" against "a\b" gives 0 - 1 = -1; both ending together
    // gives 0.
    if (!HasA || !HasB) return HasA - HasB;
    if (const int Order = CompareNames(PartA, PartB)) return Order;
  }
}

bool IsAtOrBelow(std::string_view Path, std::string_view Top) {
  size_t PosPath = 0, PosTop = 0;
  std::string_view PartPath, PartTop;
  // Whole components are matched, so "ab" is not below "a"; an empty Top holds every path.
  while (NextComponent(Top, PosTop, PartTop))
    if (!NextComponent(Path, PosPath, PartPath) || !SameName(PartPath, PartTop)) return false;
  return true;
}

std::string FoldName(std::string_view Name) {
  std::string Out(Name);
  for (char& C : Out) {
    const auto Byte = static_cast<unsigned char>(C);
    // 0xC9 becomes 0xE9, while 0xD7 and 0xDF stay.
    if ((Byte >= 'A' && Byte <= 'Z') || (Byte >= 0xC0 && Byte <= 0xDE && Byte != 0xD7))
      C = static_cast<char>(Byte + 0x20);
    else if (Byte == 0x8A || Byte == 0x8C || Byte == 0x8E)  // S-caron, OE, Z-caron
      C = static_cast<char>(Byte + 0x10);
    else if (Byte == 0x9F)  // Y-diaeresis
      C = static_cast<char>(0xFF);
  }
  return Out;
}

}  // namespace registry
