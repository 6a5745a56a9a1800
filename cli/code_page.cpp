#include "code_page.h"

#include <cstdint>

namespace cli {

namespace {

// The characters of bytes 0x80 to 0x9F. The five bytes the code page leaves
// undefined stand for the control character of the same number, as they do
// on Windows, so that every byte survives a round trip through UTF-16.
constexpr char16_t High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

char16_t ToUnicode(unsigned char Byte) { return Byte >= 0x80 && Byte < 0xA0 ? High[Byte - 0x80] : char16_t{Byte}; }

char FromUnicode(uint32_t CodePoint) {
  if (CodePoint < 0x80 || (CodePoint >= 0xA0 && CodePoint <= 0xFF)) return static_cast<char>(CodePoint);
  for (unsigned I = 0; I < 32; ++I)
    if (High[I] == CodePoint) return static_cast<char>(0x80 + I);
  return '?';
}

}  // namespace

std::string Utf16LeToAnsi(const std::string& Bytes) {
  std::string Out;
  Out.reserve(Bytes.size() / 2 + 1);
  const auto Unit = [&](size_t I) {
    return static_cast<uint32_t>(static_cast<unsigned char>(Bytes[I])) |
           static_cast<uint32_t>(static_cast<unsigned char>(Bytes[I + 1])) << 8;
  };
  size_t I = 0;
  for (; I + 1 < Bytes.size(); I += 2) {
    const uint32_t U = Unit(I);
    if (U >= 0xD800 && U <= 0xDBFF && I + 3 < Bytes.size() && Unit(I + 2) >= 0xDC00 && Unit(I + 2) <= 0xDFFF) {
      I += 2;  // a pair is one character, which the code page never has
      Out += '?';
    } else {
      Out += FromUnicode(U >= 0xD800 && U <= 0xDFFF ? 0xFFFD : U);
    }
  }
  if (I < Bytes.size()) Out += '?';
  return Out;
}

std::string Utf8ToAnsi(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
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
      Out += '?';
      ++I;
      continue;
    }
    Out += FromUnicode(CodePoint);
    I += Length;
  }
  return Out;
}

std::string AnsiToUtf16Le(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size() * 2);
  for (const char C : Text) {
    const char16_t U = ToUnicode(static_cast<unsigned char>(C));
    Out += static_cast<char>(U & 0xFF);
    Out += static_cast<char>(U >> 8);
  }
  return Out;
}

}  // namespace cli
