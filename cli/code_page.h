// Text in the ANSI code page from and to the byte forms registry files from
// Windows come in: the program's one conversion (ansi_text.h) in UTF-16LE.
#pragma once

#include <string>

namespace cli {

// UTF-16LE bytes (no byte-order mark) as ANSI text, one byte per character.
// A character the code page lacks, a lone surrogate and a trailing odd byte
// become "?", as the system's conversion does with its default character.
std::string Utf16LeToAnsi(const std::string& Bytes);

// UTF-8 text (no byte-order mark) as ANSI text; a character the code page
// lacks becomes "?", and so does each byte that is not valid UTF-8.
std::string Utf8ToAnsi(const std::string& Text);

// ANSI text as UTF-8: each byte as the character the code page gives it
// (in Windows-1252 C3 A9 is "\u00C3\u00A9", 80 is the euro sign).
std::string AnsiToUtf8(const std::string& Text);

// ANSI text as UTF-16LE bytes (no byte-order mark). Every byte has a
// character of its own, so Utf16LeToAnsi gives the same bytes back.
std::string AnsiToUtf16Le(const std::string& Text);

}  // namespace cli
