// Conversion of UTF-16 text to the ANSI code page, the 8-bit text every
// name and value of the program is kept in.
#pragma once

#include <string>
#include <string_view>

// Text in the ANSI code page for the UTF-16 code units Text: one byte per
// character the code page holds; every other character, a surrogate pair
// included, becomes one "?", as does a surrogate without its partner. A zero
// unit becomes a zero byte. Off Windows the code page is Windows-1252; a
// Windows build converts with the system's ANSI code page instead.
std::string AnsiFromUtf16(std::u16string_view Text);
