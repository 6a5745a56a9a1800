// Texts at the Windows boundary: file names are UTF-8 inside the program and
// UTF-16 at the W calls; the system's error texts come as ANSI bytes.
#pragma once

#include <windows.h>

#include <string>

namespace win {

std::wstring Wide(const std::string& Utf8);
std::string Utf8(const std::wstring& Wide);
// A file name in the ANSI code page (DLLPATH's folders, as the registry's A
// functions return them) for the W calls.
std::wstring WideName(const std::string& Ansi);

// The system's text for an error code, without its final line break; a text
// naming the code when the system has none. Some texts carry inserts ("%1 is
// not a valid Win32 application."): each is filled with Insert, the name of
// the file the failed call was given, or left out when there is none, so no
// raw "%1" ever reaches a user.
std::string ErrorMessage(DWORD Code, const std::string& Insert = std::string());

// Text with its "%1"-style inserts (a percent sign, a number from 1 to 99, and
// an optional "!format!") replaced by Insert; without an Insert they are left
// out, with the blanks around them tidied.
std::string FillInserts(const std::string& Text, const std::string& Insert);

}  // namespace win
