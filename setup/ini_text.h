// The text the INI reader parses for a file's bytes: a file saved as UTF-16,
// or as UTF-8 with its byte-order mark, is converted to the ANSI code page,
// as the system's profile function does.
#pragma once

#include <string>

// For a file starting with a UTF-16 byte-order mark (FF FE little-endian,
// FE FF big-endian): the rest converted with AnsiFromUtf16, the mark dropped,
// and an odd last byte, which holds no whole character, ignored. For a file
// starting with the UTF-8 mark (EF BB BF): the rest converted with
// AnsiFromUtf8. In both a character the code page lacks becomes "?", never a
// look-alike. Any other file is ANSI text already, and parsed as its bytes are.
std::string IniTextOf(std::string Bytes);
