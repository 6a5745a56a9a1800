// Windows-1252, the ANSI code page of Western European Windows, written out
// so that the conversion is the same on every system this builds on.
#include "ansi_text.h"

namespace {

// The byte for a character outside Latin-1 that Windows-1252 holds, or 0.
unsigned char Cp1252Special(char16_t C) {
  switch (C) {
    case 0x20AC: return 0x80;
    case 0x201A: return 0x82;
    case 0x0192: return 0x83;
    case 0x201E: return 0x84;
    case 0x2026: return 0x85;
    case 0x2020: return 0x86;
    case 0x2021: return 0x87;
    case 0x02C6: return 0x88;
    case 0x2030: return 0x89;
    case 0x0160: return 0x8A;
    case 0x2039: return 0x8B;
    case 0x0152: return 0x8C;
    case 0x017D: return 0x8E;
    case 0x2018: return 0x91;
    case 0x2019: return 0x92;
    case 0x201C: return 0x93;
    case 0x201D: return 0x94;
    case 0x2022: return 0x95;
    case 0x2013: return 0x96;
    case 0x2014: return 0x97;
    case 0x02DC: return 0x98;
    case 0x2122: return 0x99;
    case 0x0161: return 0x9A;
    case 0x203A: return 0x9B;
    case 0x0153: return 0x9C;
    case 0x017E: return 0x9E;
    case 0x0178: return 0x9F;
    default: return 0;
  }
}

// The bytes 0x80 to 0x9F hold the characters above; the five the code page
// leaves free keep the control characters of the same number, as the
// system's table does, so they survive a round trip.
bool IsFreeControl(char16_t C) { return C == 0x81 || C == 0x8D || C == 0x8F || C == 0x90 || C == 0x9D; }

bool IsHighSurrogate(char16_t C) { return C >= 0xD800 && C <= 0xDBFF; }
bool IsLowSurrogate(char16_t C) { return C >= 0xDC00 && C <= 0xDFFF; }

}  // namespace

std::string AnsiFromUtf16(std::u16string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    const char16_t C = Text[I];
    if (C < 0x80 || (C >= 0xA0 && C <= 0xFF) || IsFreeControl(C)) {
      Out.push_back(static_cast<char>(C));
    } else if (const unsigned char Special = Cp1252Special(C)) {
      Out.push_back(static_cast<char>(Special));
    } else {
      // A pair of surrogates is one character, outside the code page.
      if (IsHighSurrogate(C) && I + 1 < Text.size() && IsLowSurrogate(Text[I + 1])) ++I;
      Out.push_back('?');
    }
  }
  return Out;
}
