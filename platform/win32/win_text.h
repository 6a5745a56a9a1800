// Texts at the Windows boundary: file names are UTF-8 inside the program and
// UTF-16 at the W calls; the system's error texts come as ANSI bytes.
#pragma once

#include <windows.h>

#include <string>

namespace win {

std::wstring Wide(const std::string& Utf8);
std::string Utf8(const std::wstring& Wide);

// The system's text for an error code, without its final line break; a text
// naming the code when the system has none.
std::string ErrorMessage(DWORD Code);

}  // namespace win
