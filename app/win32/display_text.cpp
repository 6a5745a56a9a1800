#include "display_text.h"

#include <windows.h>

namespace display {

namespace {

std::wstring Convert(UINT CodePage, const char* Bytes, size_t Size) {
  if (Size == 0) return std::wstring();
  const int In = static_cast<int>(Size);
  const int Length = MultiByteToWideChar(CodePage, 0, Bytes, In, nullptr, 0);
  std::wstring Out(static_cast<size_t>(Length), L'\0');
  MultiByteToWideChar(CodePage, 0, Bytes, In, Out.data(), Length);
  return Out;
}

bool Continuation(unsigned char C) { return (C & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at S[I] (1 for ASCII), or 0:
// no overlong forms, no surrogates, nothing beyond U+10FFFF.
size_t Utf8Length(const std::string& S, size_t I) {
  const auto At = [&](size_t K) { return static_cast<unsigned char>(S[K]); };
  const unsigned char Lead = At(I);
  if (Lead < 0x80) return 1;
  size_t Length = 0;
  unsigned char Low = 0x80, High = 0xBF;  // the range of the second byte
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3;
    if (Lead == 0xE0) Low = 0xA0;
    if (Lead == 0xED) High = 0x9F;
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4;
    if (Lead == 0xF0) Low = 0x90;
    if (Lead == 0xF4) High = 0x8F;
  } else {
    return 0;
  }
  if (I + Length > S.size() || At(I + 1) < Low || At(I + 1) > High) return 0;
  for (size_t K = I + 2; K < I + Length; ++K)
    if (!Continuation(At(K))) return 0;
  return Length;
}

}  // namespace

std::wstring FromAnsi(const std::string& Bytes) { return Convert(CP_ACP, Bytes.data(), Bytes.size()); }

std::wstring FromMessage(const std::string& Text) {
  std::wstring Out;
  size_t Start = 0;
  while (Start < Text.size()) {
    // A run of well-formed UTF-8, then a run of bytes that start none.
    size_t End = Start;
    for (size_t Length; End < Text.size() && (Length = Utf8Length(Text, End)) != 0;) End += Length;
    Out += Convert(CP_UTF8, Text.data() + Start, End - Start);
    Start = End;
    while (End < Text.size() && Utf8Length(Text, End) == 0) ++End;
    Out += Convert(CP_ACP, Text.data() + Start, End - Start);
    Start = End;
  }
  return Out;
}

std::wstring FromBoxText(const std::string& Bytes) {
  std::string Text;
  Text.reserve(Bytes.size());
  for (size_t I = 0; I < Bytes.size(); ++I) {
    if (Bytes[I] == '\n' && (I == 0 || Bytes[I - 1] != '\r')) Text += '\r';
    Text += Bytes[I];
  }
  return FromMessage(Text);
}

}  // namespace display
