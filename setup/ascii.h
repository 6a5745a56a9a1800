// Section, identifier, key and value names compare without regard to ASCII
// case only: other bytes are compared as they are, whatever their encoding.
#pragma once

#include <string>
#include <string_view>

inline std::string AsciiLower(std::string_view Text) {
  std::string Out(Text);
  for (char& C : Out)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return Out;
}

// True when every byte of Text is ASCII: such text compares the same in every
// code page and every Unicode form.
inline bool IsAscii(std::string_view Text) {
  for (const char C : Text)
    if (static_cast<unsigned char>(C) >= 0x80) return false;
  return true;
}
