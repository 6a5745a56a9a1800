/*
 * Converts registry file text between ANSI, UTF-8 and UTF-16LE bytes. Each function goes through
 * the shared ansi_text.h conversion, and the two that start from ANSI then encode its UTF-16 units
 * by hand. No state is kept between calls.
 */
#include "code_page.h"

#include <cstdint>

#include "ansi_text.h"

namespace cli {

std::string Utf16LeToAnsi(const std::string& Bytes) {
  std::string Out = AnsiFromUtf16(Utf16FromBytes(Bytes, false));
  // An odd last byte holds part of a character: it is not dropped silently.
  if (Bytes.size() % 2 != 0) Out += '?';
  return Out;
}

std::string Utf8ToAnsi(const std::string& Text) { return AnsiFromUtf8(Text); }

std::string AnsiToUtf8(const std::string& Text) {
  const std::u16string Wide = Utf16FromAnsi(Text);
  std::string Out;
  Out.reserve(Wide.size());
  for (size_t I = 0; I < Wide.size(); ++I) {
    uint32_t C = Wide[I];
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < Wide.size() && Wide[I + 1] >= 0xDC00 && Wide[I + 1] <= 0xDFFF)
      C = 0x10000 + ((C - 0xD800) << 10) + (Wide[++I] - 0xDC00);
    else if (C >= 0xD800 && C <= 0xDFFF)
      C = 0xFFFD;  // half a pair stands for no character
    if (C < 0x80) {
      Out += static_cast<char>(C);
    } else if (C < 0x800) {
      // For E9, the top bits give C0 | 3 = C3 and the low six give 80 | 29 = A9.
      Out += static_cast<char>(0xC0 | (C >> 6));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      Out += static_cast<char>(0xE0 | (C >> 12));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
      Out += static_cast<char>(0xF0 | (C >> 18));
      Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

std::string AnsiToUtf16Le(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size() * 2);
  for (const char16_t U : Utf16FromAnsi(Text)) {
    // Low byte first: 20AC is written as AC 20.
    Out += static_cast<char>(U & 0xFF);
    Out += static_cast<char>(U >> 8);
  }
  return Out;
}

}  // namespace cli
