// Registry names off Windows: UTF-8 text, compared as Windows' registry
// compares names (the ordinal compare of their upper-case forms, in UTF-16
// units), with the letters of Windows-1252 for case, so that the store's
// folded names and this compare agree on which names are one.

#include "ansi_text.h"
#include "ascii.h"
#include "registry_key_path.h"

namespace registry {

namespace {

// A UTF-16 unit in the case names are compared in: each letter of
// Windows-1252 that FoldName folds to (a-z, the accented small letters from
// U+00E0 to U+00FE but the division sign, s-caron, oe, z-caron, y-diaeresis)
// becomes its capital; every other unit stays, as the store compares it.
char16_t Upper(char16_t C) {
  if ((C >= u'a' && C <= u'z') || (C >= 0xE0 && C <= 0xFE && C != 0xF7)) return static_cast<char16_t>(C - 0x20);
  switch (C) {
    case 0x0161: return 0x0160;  // s-caron
    case 0x0153: return 0x0152;  // oe
    case 0x017E: return 0x017D;  // z-caron
    case 0x00FF: return 0x0178;  // y-diaeresis
    default: return C;
  }
}

char16_t Unit(char C) { return static_cast<unsigned char>(C); }  // an ASCII byte
char16_t Unit(char16_t C) { return C; }

template <class Text>
int CompareUpper(const Text& A, const Text& B) {
  const size_t Common = A.size() < B.size() ? A.size() : B.size();
  for (size_t I = 0; I < Common; ++I) {
    const char16_t X = Upper(Unit(A[I])), Y = Upper(Unit(B[I]));
    if (X != Y) return X < Y ? -1 : 1;
  }
  return A.size() < B.size() ? -1 : A.size() > B.size() ? 1 : 0;
}

}  // namespace

int CompareNames(std::string_view A, std::string_view B) {
  // The common case, without converting: ASCII is its own UTF-16.
  if (IsAscii(A) && IsAscii(B)) return CompareUpper(A, B);
  const std::u16string X = Utf16FromUtf8(A), Y = Utf16FromUtf8(B);
  return CompareUpper(X, Y);
}

}  // namespace registry
