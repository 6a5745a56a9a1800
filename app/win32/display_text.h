// Turning the program's byte texts into what the Win32 window shows. Registry
// and file data are bytes in the ANSI code page; file names are UTF-8 inside
// the program; messages may hold both.
#pragma once

#include <string>

namespace display {

// Bytes from a file or the registry (tree nodes, labels), through the ANSI code page.
std::wstring FromAnsi(const std::string& Bytes);

// A message, the caption or a status text: each run of valid UTF-8 as UTF-8
// and every other byte through the ANSI code page, so a UTF-8 file name and
// an ANSI system text in one message both read right.
std::wstring FromMessage(const std::string& Bytes);

// A message box's text (lines broken by "\n") as FromMessage reads it, each
// line break in the system's own form, CR LF.
std::wstring FromBoxText(const std::string& Bytes);

}  // namespace display
