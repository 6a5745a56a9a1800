// The ANSI code page on Windows: the system's own conversion, with "?" for a
// character the code page lacks.
#include <windows.h>

#include "ansi_text.h"

namespace {

// Larger texts are converted in pieces: the calls count in int.
constexpr size_t Piece = size_t{1} << 28;

bool IsHighSurrogate(char16_t C) { return C >= 0xD800 && C <= 0xDBFF; }
bool IsLowSurrogate(char16_t C) { return C >= 0xDC00 && C <= 0xDFFF; }
bool PairAt(std::u16string_view Text, size_t I) {
  return I + 1 < Text.size() && IsHighSurrogate(Text[I]) && IsLowSurrogate(Text[I + 1]);
}

std::string SystemAnsi(std::u16string_view Text) {
  std::string Out;
  while (!Text.empty()) {
    size_t Count = Text.size() < Piece ? Text.size() : Piece;
    // A surrogate pair is never split between two pieces.
    if (Count < Text.size() && IsHighSurrogate(Text[Count - 1])) --Count;
    const auto* Wide = reinterpret_cast<const wchar_t*>(Text.data());
    // No best fit: a character the code page lacks becomes the default
    // character, never a look-alike ("\" for a full-width backslash).
    const int Size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, Wide, static_cast<int>(Count), nullptr, 0,
                                         "?", nullptr);
    const size_t At = Out.size();
    Out.resize(At + static_cast<size_t>(Size));
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, Wide, static_cast<int>(Count), Out.data() + At, Size, "?",
                        nullptr);
    Text.remove_prefix(Count);
  }
  return Out;
}

}  // namespace

std::string AnsiFromUtf16(std::u16string_view Text) {
  size_t First = 0;
  while (First < Text.size() && !PairAt(Text, First)) ++First;
  if (First == Text.size()) return SystemAnsi(Text);
  // A surrogate pair is one character, and so one "?", as on every system
  // this builds on; the system's conversion gives one for each half.
  std::u16string Paired(Text.substr(0, First));
  Paired.reserve(Text.size());
  for (size_t I = First; I < Text.size(); ++I) {
    if (PairAt(Text, I)) {
      Paired.push_back(u'\uFFFD');  // in no ANSI code page
      ++I;
    } else {
      Paired.push_back(Text[I]);
    }
  }
  return SystemAnsi(Paired);
}

std::u16string Utf16FromAnsi(std::string_view Text) {
  std::u16string Out;
  while (!Text.empty()) {
    const size_t Count = Text.size() < Piece ? Text.size() : Piece;
    const int Size = MultiByteToWideChar(CP_ACP, 0, Text.data(), static_cast<int>(Count), nullptr, 0);
    const size_t At = Out.size();
    Out.resize(At + static_cast<size_t>(Size));
    MultiByteToWideChar(CP_ACP, 0, Text.data(), static_cast<int>(Count), reinterpret_cast<wchar_t*>(Out.data() + At),
                        Size);
    Text.remove_prefix(Count);
  }
  return Out;
}
