// Registry names off Windows: UTF-8 text, compared as the store compares its
// Windows-1252 names after FoldName, so the two never disagree.
#include <cstdint>
#include <vector>

#include "ansi_text.h"
#include "ascii.h"
#include "registry_key_path.h"

namespace registry {

namespace {

int Order(uint32_t X, uint32_t Y) { return X < Y ? -1 : X > Y ? 1 : 0; }

// One number per character: a character Windows-1252 holds is its folded
// byte, so names the store can hold order as its folded column does; any
// other character follows them all, by code point.
std::vector<uint32_t> FoldedCharacters(std::string_view Name) {
  const std::u16string Units = Utf16FromUtf8(Name);
  std::vector<uint32_t> Out;
  Out.reserve(Units.size());
  for (size_t I = 0; I < Units.size(); ++I) {
    const char16_t C = Units[I];
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < Units.size() && Units[I + 1] >= 0xDC00 && Units[I + 1] <= 0xDFFF) {
      Out.push_back(0x100 + 0x10000 + ((C - 0xD800u) << 10) + (Units[++I] - 0xDC00u));
      continue;
    }
    const auto Byte = ExactAnsiFromUtf16(std::u16string_view(&Units[I], 1));
    Out.push_back(Byte ? static_cast<unsigned char>(FoldName(*Byte)[0]) : 0x100 + uint32_t{C});
  }
  return Out;
}

}  // namespace

int CompareNames(std::string_view A, std::string_view B) {
  if (IsAscii(A) && IsAscii(B)) {
    // The common case, without converting: ASCII is its own Windows-1252.
    const std::string FoldedA = FoldName(A), FoldedB = FoldName(B);
    const int Bytes = FoldedA.compare(FoldedB);
    return Bytes < 0 ? -1 : Bytes > 0 ? 1 : 0;
  }
  const auto X = FoldedCharacters(A), Y = FoldedCharacters(B);
  const size_t Common = X.size() < Y.size() ? X.size() : Y.size();
  for (size_t I = 0; I < Common; ++I)
    if (const int O = Order(X[I], Y[I])) return O;
  return Order(static_cast<uint32_t>(X.size()), static_cast<uint32_t>(Y.size()));
}

}  // namespace registry
