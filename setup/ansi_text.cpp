#include "ansi_text.h"

#include <cstdint>

std::u16string Utf16FromBytes(std::string_view Bytes, bool BigEndian) {
  std::u16string Units;
  Units.reserve(Bytes.size() / 2);
  for (size_t I = 0; I + 1 < Bytes.size(); I += 2) {
    const unsigned First = static_cast<unsigned char>(Bytes[I]), Second = static_cast<unsigned char>(Bytes[I + 1]);
    Units.push_back(static_cast<char16_t>(BigEndian ? (First << 8) | Second : First | (Second << 8)));
  }
  return Units;
}

std::string AnsiFromUtf8(std::string_view Text) {
  // Decoded to UTF-16 first, so the code page's own conversion does the rest;
  // a byte that is not valid UTF-8 becomes U+FFFD, which no ANSI code page holds.
  constexpr char16_t Invalid = 0xFFFD;
  std::u16string Units;
  Units.reserve(Text.size());
  for (size_t I = 0; I < Text.size();) {
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    size_t Length = 0;
    uint32_t CodePoint = 0;
    uint32_t Least = 0;
    if (C < 0x80) {
      Length = 1;
      CodePoint = C;
    } else if (C >= 0xC2 && C <= 0xDF) {
      Length = 2;
      CodePoint = C & 0x1F;
      Least = 0x80;
    } else if (C >= 0xE0 && C <= 0xEF) {
      Length = 3;
      CodePoint = C & 0x0F;
      Least = 0x800;
    } else if (C >= 0xF0 && C <= 0xF4) {
      Length = 4;
      CodePoint = C & 0x07;
      Least = 0x10000;
    }
    bool Valid = Length > 0 && I + Length <= Text.size();
    for (size_t K = 1; Valid && K < Length; ++K) {
      const unsigned char Next = static_cast<unsigned char>(Text[I + K]);
      Valid = (Next & 0xC0) == 0x80;
      CodePoint = CodePoint << 6 | (Next & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if (Valid && (CodePoint < Least || (CodePoint >= 0xD800 && CodePoint <= 0xDFFF) || CodePoint > 0x10FFFF))
      Valid = false;
    if (!Valid) {
      Units.push_back(Invalid);
      ++I;
      continue;
    }
    if (CodePoint >= 0x10000) {
      CodePoint -= 0x10000;
      Units.push_back(static_cast<char16_t>(0xD800 + (CodePoint >> 10)));
      Units.push_back(static_cast<char16_t>(0xDC00 + (CodePoint & 0x3FF)));
    } else {
      Units.push_back(static_cast<char16_t>(CodePoint));
    }
    I += Length;
  }
  return AnsiFromUtf16(Units);
}
