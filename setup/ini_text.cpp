#include "ini_text.h"

#include <string_view>

#include "ansi_text.h"

std::string IniTextOf(std::string Bytes) {
  if (Bytes.size() < 2) return Bytes;
  const auto Byte = [&Bytes](size_t I) { return static_cast<unsigned char>(Bytes[I]); };
  if (Bytes.size() >= 3 && Byte(0) == 0xEF && Byte(1) == 0xBB && Byte(2) == 0xBF)
    return AnsiFromUtf8(std::string_view(Bytes).substr(3));
  const bool Little = Byte(0) == 0xFF && Byte(1) == 0xFE;
  const bool Big = Byte(0) == 0xFE && Byte(1) == 0xFF;
  if (!Little && !Big) return Bytes;
  std::u16string Units = Utf16FromBytes(std::string_view(Bytes).substr(2), Big);
  // The bytes are not needed any more: a large file is held once, not twice.
  std::string().swap(Bytes);
  return AnsiFromUtf16(Units);
}
