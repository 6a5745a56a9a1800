// The system calls the file operations make (file_ops_win.cpp, and the
// appends of file_io_win.cpp), and those the registry access lists a key's
// values with (registry_access_win.cpp), reached through one table so that a
// test can make any one of them fail with the last error of its choice: a
// full disk on the flush, a failed close on a network share, a move the
// volume refuses, a value that grew while the key was listed. The real calls
// are the default;
// nothing but a test ever changes an entry, and a test puts them back with
// ScopedWinCalls. A stand-in must be a WINAPI function, as the real one is.
#pragma once

#include <windows.h>

namespace win {

struct WinCalls {
  decltype(&::CreateFileW) CreateFileW = ::CreateFileW;
  decltype(&::ReadFile) ReadFile = ::ReadFile;
  decltype(&::WriteFile) WriteFile = ::WriteFile;
  decltype(&::FlushFileBuffers) FlushFileBuffers = ::FlushFileBuffers;
  decltype(&::CloseHandle) CloseHandle = ::CloseHandle;
  decltype(&::GetFileType) GetFileType = ::GetFileType;
  decltype(&::GetFileInformationByHandle) GetFileInformationByHandle = ::GetFileInformationByHandle;
  decltype(&::GetFileAttributesW) GetFileAttributesW = ::GetFileAttributesW;
  decltype(&::SetFileAttributesW) SetFileAttributesW = ::SetFileAttributesW;
  decltype(&::MoveFileExW) MoveFileExW = ::MoveFileExW;
  decltype(&::DeleteFileW) DeleteFileW = ::DeleteFileW;
  decltype(&::RegQueryInfoKeyW) RegQueryInfoKeyW = ::RegQueryInfoKeyW;
  decltype(&::RegEnumValueW) RegEnumValueW = ::RegEnumValueW;

  bool operator==(const WinCalls&) const = default;
};

// The table the file operations call through.
inline WinCalls Calls;

// Keeps the table as it is on construction and puts it back on destruction,
// so a test that replaces an entry never leaves its fake to the next.
class ScopedWinCalls {
 public:
  ScopedWinCalls() : FSaved(Calls) {}
  ~ScopedWinCalls() { Calls = FSaved; }
  ScopedWinCalls(const ScopedWinCalls&) = delete;
  ScopedWinCalls& operator=(const ScopedWinCalls&) = delete;

 private:
  WinCalls FSaved;
};

}  // namespace win
