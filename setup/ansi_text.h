// The one conversion between the ANSI code page, the 8-bit text the INI file,
// the update and the engine work in, and the Unicode forms: UTF-16 (files,
// the registry's own text) and UTF-8 (names and string data as the registry
// access carries them). Off Windows the code page is Windows-1252; a Windows
// build converts with the system's ANSI code page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The number of the ANSI code page: the system's on Windows (932 in Japan,
// 1251 in Russia, 65001 where the system runs with UTF-8), 1252 elsewhere.
unsigned AnsiCodePage();

// True when Text is text in the ANSI code page: every byte a character or a
// part of one. A double-byte code page refuses a lead byte without its
// second byte (a name ending in one); UTF-8 refuses a byte outside a whole,
// shortest sequence. In Windows-1252 every byte is a character. The system
// would turn such bytes into some other character, so what it wrote would not
// be what the text says.
bool IsValidAnsi(std::string_view Text);

// The characters the system counts for the ANSI text Text: the UTF-16 code
// units Utf16FromAnsi gives, one per byte in a single-byte code page.
size_t Utf16Length(std::string_view Text);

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

// Text in the ANSI code page for UTF-8 text (no byte-order mark), for showing
// it: each character as AnsiFromUtf16 converts it (the three-byte form of a
// lone surrogate is one "?"), and each byte that is not part of valid UTF-8
// (overlong forms included) as one "?".
std::string AnsiFromUtf8(std::string_view Text);

// The ANSI text of Text when the code page holds each of its characters, and
// gives them back unchanged (no "best fit", no default character); nullopt
// otherwise, a lone surrogate included.
std::optional<std::string> ExactAnsiFromUtf16(std::u16string_view Text);
// As ExactAnsiFromUtf16, for UTF-8 text; nullopt also when Text is not valid
// UTF-8.
std::optional<std::string> ExactAnsiFromUtf8(std::string_view Text);

// UTF-8 for the ANSI text Text; exact, as Utf16FromAnsi is.
std::string Utf8FromAnsi(std::string_view Text);

// UTF-8 for UTF-16 code units. A surrogate without its partner is kept: it
// becomes the three bytes UTF-8's pattern gives its number (ED A0 80 to
// ED BF BF), which Utf16FromUtf8 reads back as that very unit, so text read
// from the registry is written back exactly. A zero unit is a zero byte.
std::string Utf8FromUtf16(std::u16string_view Text);

// The UTF-16 code units of UTF-8 text, the three-byte form of a lone
// surrogate read as that unit. Each byte that is not part of valid UTF-8
// becomes U+FFFD, and *Valid (when given) is set false.
std::u16string Utf16FromUtf8(std::string_view Text, bool* Valid = nullptr);

// The UTF-16 code units of Bytes, little-endian or big-endian, without a
// byte-order mark; an odd last byte, which holds no whole unit, is left out.
std::u16string Utf16FromBytes(std::string_view Bytes, bool BigEndian);
// The UTF-16LE bytes of Text, without a byte-order mark.
std::string Utf16LeBytes(std::u16string_view Text);
