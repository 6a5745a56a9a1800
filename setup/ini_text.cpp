#include "ini_text.h"

#include "ansi_text.h"

std::string IniTextOf(std::string Bytes) {
  if (Bytes.size() < 2) return Bytes;
  const auto Byte = [&Bytes](size_t I) { return static_cast<unsigned char>(Bytes[I]); };
  const bool Little = Byte(0) == 0xFF && Byte(1) == 0xFE;
  const bool Big = Byte(0) == 0xFE && Byte(1) == 0xFF;
  if (!Little && !Big) return Bytes;
  std::u16string Units;
  Units.reserve((Bytes.size() - 2) / 2);
  for (size_t I = 2; I + 1 < Bytes.size(); I += 2) {
    const unsigned First = Byte(I), Second = Byte(I + 1);
    Units.push_back(static_cast<char16_t>(Little ? First | (Second << 8) : (First << 8) | Second));
  }
  // The bytes are not needed any more: a large file is held once, not twice.
  std::string().swap(Bytes);
  return AnsiFromUtf16(Units);
}
