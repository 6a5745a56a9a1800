// Windows-1252, the ANSI code page of Western European Windows, written out
// so that the conversion is the same on every system this builds on.
#include "ansi_text.h"

namespace {

// The characters of bytes 0x80 to 0x9F. The five bytes the code page leaves
// undefined stand for the control character of the same number, as the
// system's table has them, so that every byte survives a round trip.
constexpr char16_t High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

bool IsHighSurrogate(char16_t C) { return C >= 0xD800 && C <= 0xDBFF; }
bool IsLowSurrogate(char16_t C) { return C >= 0xDC00 && C <= 0xDFFF; }

// The byte for C, or nothing when the code page lacks it.
bool ByteOf(char16_t C, char& Byte) {
  if (C < 0x80 || (C >= 0xA0 && C <= 0xFF)) {
    Byte = static_cast<char>(C);
    return true;
  }
  for (unsigned I = 0; I < 32; ++I)
    if (High[I] == C) {
      Byte = static_cast<char>(0x80 + I);
      return true;
    }
  return false;
}

}  // namespace

unsigned AnsiCodePage() { return 1252; }

// Every byte is a character, and one UTF-16 unit.
bool IsValidAnsi(std::string_view) { return true; }
size_t Utf16Length(std::string_view Text) { return Text.size(); }

std::string AnsiFromUtf16(std::u16string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    char Byte = '?';
    if (!ByteOf(Text[I], Byte)) {
      // A pair of surrogates is one character, outside the code page.
      if (IsHighSurrogate(Text[I]) && I + 1 < Text.size() && IsLowSurrogate(Text[I + 1])) ++I;
      Byte = '?';
    }
    Out.push_back(Byte);
  }
  return Out;
}

std::optional<std::string> ExactAnsiFromUtf16(std::u16string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (const char16_t C : Text) {
    char Byte = 0;
    if (!ByteOf(C, Byte)) return std::nullopt;
    Out.push_back(Byte);
  }
  return Out;
}

std::u16string Utf16FromAnsi(std::string_view Text) {
  std::u16string Out;
  Out.reserve(Text.size());
  for (const char C : Text) {
    const auto Byte = static_cast<unsigned char>(C);
    Out.push_back(Byte >= 0x80 && Byte < 0xA0 ? High[Byte - 0x80] : char16_t{Byte});
  }
  return Out;
}
