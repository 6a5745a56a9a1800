// The text the INI reader parses for a file's bytes: a file saved as UTF-16
// is converted to the ANSI code page, as the system's profile function does.
#pragma once

#include <string>

// For a file starting with a UTF-16 byte-order mark (FF FE little-endian,
// FE FF big-endian): the rest converted with AnsiFromUtf16, the mark dropped,
// and an odd last byte, which holds no whole character, ignored. Any other
// file, one with a UTF-8 mark included, is parsed as its bytes are.
std::string IniTextOf(std::string Bytes);
