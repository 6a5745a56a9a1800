#include "win_text.h"

#include <string>

#include "setup/ansi_text.h"

namespace win {

std::wstring Wide(const std::string& Utf8) {
  if (Utf8.empty()) return std::wstring();
  const int Size = MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
  std::wstring Out(static_cast<size_t>(Size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), Out.data(), Size);
  return Out;
}

std::string Utf8(const std::wstring& Wide) {
  if (Wide.empty()) return std::string();
  const int Size =
      WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), nullptr, 0, nullptr, nullptr);
  std::string Out(static_cast<size_t>(Size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), Out.data(), Size, nullptr, nullptr);
  return Out;
}

std::wstring WideName(const std::string& Ansi) {
  const std::u16string Units = Utf16FromAnsi(Ansi);
  return std::wstring(Units.begin(), Units.end());
}

std::string FillInserts(const std::string& Text, const std::string& Insert) {
  std::string Out;
  size_t I = 0;
  while (I < Text.size()) {
    const bool IsInsert = Text[I] == '%' && I + 1 < Text.size() && Text[I + 1] >= '1' && Text[I + 1] <= '9';
    if (!IsInsert) {
      Out += Text[I++];
      continue;
    }
    I += 2;
    if (I < Text.size() && Text[I] >= '0' && Text[I] <= '9') ++I;
    if (I < Text.size() && Text[I] == '!') {
      const size_t Close = Text.find('!', I + 1);
      if (Close != std::string::npos) I = Close + 1;
    }
    Out += Insert;
  }
  if (!Insert.empty()) return Out;
  // An insert left out: no doubled blank, no blank at either end or before a full stop.
  std::string Tidy;
  for (size_t J = 0; J < Out.size(); ++J) {
    const bool Blank = Out[J] == ' ';
    if (Blank && (Tidy.empty() || Tidy.back() == ' ' || J + 1 == Out.size() || Out[J + 1] == '.')) continue;
    Tidy += Out[J];
  }
  return Tidy;
}

std::string ErrorMessage(DWORD Code, const std::string& Insert) {
  char Buffer[512];
  DWORD Length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, Code, 0, Buffer,
                                sizeof Buffer, nullptr);
  while (Length > 0 && (Buffer[Length - 1] == '\n' || Buffer[Length - 1] == '\r' || Buffer[Length - 1] == ' '))
    --Length;
  if (Length == 0) return "system error " + std::to_string(Code);
  return FillInserts(std::string(Buffer, Length), Insert);
}

}  // namespace win
