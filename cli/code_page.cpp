#include "code_page.h"

#include "ansi_text.h"

namespace cli {

std::string Utf16LeToAnsi(const std::string& Bytes) {
  std::string Out = AnsiFromUtf16(Utf16FromBytes(Bytes, false));
  // An odd last byte holds part of a character: it is not dropped silently.
  if (Bytes.size() % 2 != 0) Out += '?';
  return Out;
}

std::string Utf8ToAnsi(const std::string& Text) { return AnsiFromUtf8(Text); }

std::string AnsiToUtf16Le(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size() * 2);
  for (const char16_t U : Utf16FromAnsi(Text)) {
    Out += static_cast<char>(U & 0xFF);
    Out += static_cast<char>(U >> 8);
  }
  return Out;
}

}  // namespace cli
