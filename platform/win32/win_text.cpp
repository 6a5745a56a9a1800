#include "win_text.h"

#include <string>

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

std::string ErrorMessage(DWORD Code) {
  char Buffer[512];
  DWORD Length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, Code, 0, Buffer,
                                sizeof Buffer, nullptr);
  while (Length > 0 && (Buffer[Length - 1] == '\n' || Buffer[Length - 1] == '\r' || Buffer[Length - 1] == ' '))
    --Length;
  if (Length == 0) return "system error " + std::to_string(Code);
  return std::string(Buffer, Length);
}

}  // namespace win
