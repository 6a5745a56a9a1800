// The one conversion between the ANSI code page, the 8-bit text every name
// and value of the program is kept in, and the Unicode forms text comes in
// (UTF-16 files, registry files from Windows). Off Windows the code page is
// Windows-1252; a Windows build converts with the system's ANSI code page.
#pragma once

#include <string>
#include <string_view>

// Text in the ANSI code page for the UTF-16 code units Text: one byte per
// character the code page holds; every other character, a surrogate pair
// included, becomes "?", as does a surrogate without its partner. A zero
// unit becomes a zero byte. No "best fit": a character the code page lacks
// never turns into a look-alike such as "\" or '"'.
std::string AnsiFromUtf16(std::u16string_view Text);

// The UTF-16 code units of the ANSI text Text. In Windows-1252 every byte has
// a character of its own (the five bytes it leaves undefined stand for the
// control character of the same number, as on Windows), so AnsiFromUtf16
// gives the same bytes back.
std::u16string Utf16FromAnsi(std::string_view Text);

// Text in the ANSI code page for UTF-8 text (no byte-order mark): each
// character as AnsiFromUtf16 converts it, and each byte that is not part of
// valid UTF-8 (overlong forms and encoded surrogates included) as one "?".
std::string AnsiFromUtf8(std::string_view Text);

// The UTF-16 code units of Bytes, little-endian or big-endian, without a
// byte-order mark; an odd last byte, which holds no whole unit, is left out.
std::u16string Utf16FromBytes(std::string_view Bytes, bool BigEndian);
