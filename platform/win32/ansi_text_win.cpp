// The ANSI code page on Windows: the system's own conversion, with "?" for a
// character the code page lacks.
#include <windows.h>

#include "ansi_text.h"

namespace {

// Larger texts are converted in pieces: the calls count in int.
constexpr size_t Piece = size_t{1} << 28;

}  // namespace

std::string AnsiFromUtf16(std::u16string_view Text) {
  std::string Out;
  while (!Text.empty()) {
    size_t Count = Text.size() < Piece ? Text.size() : Piece;
    // A surrogate pair is never split between two pieces.
    if (Count < Text.size() && Text[Count - 1] >= 0xD800 && Text[Count - 1] <= 0xDBFF) --Count;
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
