// The ANSI code page on Windows: the system's own conversion, with "?" for a
// character the code page lacks.
#include "ansi_text_win.h"

#include <windows.h>

#include <climits>

#include "setup/ansi_text.h"
#include "setup/ascii.h"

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
    const int Size =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, Wide, static_cast<int>(Count), nullptr, 0, "?", nullptr);
    const size_t At = Out.size();
    Out.resize(At + static_cast<size_t>(Size));
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, Wide, static_cast<int>(Count), Out.data() + At, Size, "?",
                        nullptr);
    Text.remove_prefix(Count);
  }
  return Out;
}

}  // namespace

unsigned AnsiCodePage() { return GetACP(); }

bool IsValidInCodePage(unsigned CodePage, std::string_view Text) {
  // ASCII is itself in every ANSI code page, double-byte and UTF-8 alike.
  if (IsAscii(Text)) return true;
  // A name or value comes from a file of at most 64 MiB: one call holds it.
  if (Text.size() > static_cast<size_t>(INT_MAX)) return false;
  // Asked to fail rather than put the code page's default character in
  // place of bytes that are no character.
  return MultiByteToWideChar(CodePage, MB_ERR_INVALID_CHARS, Text.data(), static_cast<int>(Text.size()), nullptr, 0) >
         0;
}

bool IsValidAnsi(std::string_view Text) { return IsValidInCodePage(CP_ACP, Text); }

size_t Utf16Length(std::string_view Text) {
  if (IsAscii(Text)) return Text.size();
  size_t Length = 0;
  while (!Text.empty()) {
    const size_t Count = Text.size() < Piece ? Text.size() : Piece;
    Length += static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, Text.data(), static_cast<int>(Count), nullptr, 0));
    Text.remove_prefix(Count);
  }
  return Length;
}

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

std::optional<std::string> ExactAnsiFromUtf16(std::u16string_view Text) {
  std::string Out;
  for (std::u16string_view Rest = Text; !Rest.empty();) {
    size_t Count = Rest.size() < Piece ? Rest.size() : Piece;
    if (Count < Rest.size() && IsHighSurrogate(Rest[Count - 1])) --Count;
    const auto* Wide = reinterpret_cast<const wchar_t*>(Rest.data());
    const int Units = static_cast<int>(Count);
    // Asked to say whether it used the default character; a code page that
    // takes no such question (UTF-8 as the ANSI code page) converts without
    // it, and the round trip below decides.
    BOOL UsedDefault = FALSE;
    DWORD Flags = WC_NO_BEST_FIT_CHARS;
    BOOL* Used = &UsedDefault;
    int Size = WideCharToMultiByte(CP_ACP, Flags, Wide, Units, nullptr, 0, nullptr, Used);
    if (Size == 0) {
      Flags = 0;
      Used = nullptr;
      Size = WideCharToMultiByte(CP_ACP, Flags, Wide, Units, nullptr, 0, nullptr, nullptr);
    }
    if (Size == 0 || UsedDefault) return std::nullopt;
    const size_t At = Out.size();
    Out.resize(At + static_cast<size_t>(Size));
    if (WideCharToMultiByte(CP_ACP, Flags, Wide, Units, Out.data() + At, Size, nullptr, Used) != Size || UsedDefault)
      return std::nullopt;
    Rest.remove_prefix(Count);
  }
  // A character the code page holds only as something else (a look-alike, a
  // lone surrogate the system passed on) does not come back the same.
  if (Utf16FromAnsi(Out) != Text) return std::nullopt;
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
