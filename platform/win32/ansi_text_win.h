// The conversion of ansi_text.h on Windows, for a code page named: the ANSI
// code page's rules tried on a code page this system does not run in.
#pragma once

#include <string_view>

// IsValidAnsi for CodePage (932, 65001, ...) in place of the ANSI code page.
bool IsValidInCodePage(unsigned CodePage, std::string_view Text);
