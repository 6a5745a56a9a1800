#include "ansi_text.h"

#include <cstdint>

#include "ascii.h"

namespace {

void AppendUtf8(uint32_t C, std::string& Out) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (C >> 18));
    Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

}  // namespace

std::u16string Utf16FromBytes(std::string_view Bytes, bool BigEndian) {
  std::u16string Units;
  Units.reserve(Bytes.size() / 2);
  for (size_t I = 0; I + 1 < Bytes.size(); I += 2) {
    const unsigned First = static_cast<unsigned char>(Bytes[I]), Second = static_cast<unsigned char>(Bytes[I + 1]);
    Units.push_back(static_cast<char16_t>(BigEndian ? (First << 8) | Second : First | (Second << 8)));
  }
  return Units;
}

std::string Utf16LeBytes(std::u16string_view Text) {
  std::string Out;
  Out.reserve(Text.size() * 2);
  for (const char16_t U : Text) {
    Out += static_cast<char>(U & 0xFF);
    Out += static_cast<char>(U >> 8);
  }
  return Out;
}

std::u16string Utf16FromUtf8(std::string_view Text, bool* Valid) {
  constexpr char16_t Invalid = 0xFFFD;
  if (Valid) *Valid = true;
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
    bool Good = Length > 0 && I + Length <= Text.size();
    for (size_t K = 1; Good && K < Length; ++K) {
      const unsigned char Next = static_cast<unsigned char>(Text[I + K]);
      Good = (Next & 0xC0) == 0x80;
      CodePoint = CodePoint << 6 | (Next & 0x3F);
    }
    // Overlong forms and code points past U+10FFFF are not UTF-8; a
    // surrogate's three bytes stand for that unit alone.
    if (Good && (CodePoint < Least || CodePoint > 0x10FFFF)) Good = false;
    if (!Good) {
      Units.push_back(Invalid);
      if (Valid) *Valid = false;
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
  return Units;
}

std::string Utf8FromUtf16(std::u16string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    uint32_t C = Text[I];
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF)
      C = 0x10000 + ((C - 0xD800) << 10) + (Text[++I] - 0xDC00u);
    AppendUtf8(C, Out);  // a lone surrogate keeps its number
  }
  return Out;
}

// ASCII is the same text in every ANSI code page and in UTF-8: nearly every
// name and value is, and is then taken as it is rather than converted twice.
std::string Utf8FromAnsi(std::string_view Text) {
  return IsAscii(Text) ? std::string(Text) : Utf8FromUtf16(Utf16FromAnsi(Text));
}

std::string AnsiFromUtf8(std::string_view Text) {
  return IsAscii(Text) ? std::string(Text) : AnsiFromUtf16(Utf16FromUtf8(Text));
}

std::optional<std::string> ExactAnsiFromUtf8(std::string_view Text) {
  if (IsAscii(Text)) return std::string(Text);
  bool Valid = true;
  const std::u16string Units = Utf16FromUtf8(Text, &Valid);
  if (!Valid) return std::nullopt;
  return ExactAnsiFromUtf16(Units);
}
