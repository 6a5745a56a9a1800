#include "platform/file_io.h"

#include <windows.h>
// Needs the types windows.h declares.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "setup/exceptions.h"
#include "system/win32/win_handle.h"
#include "system/win32/win_text.h"

namespace host {

namespace {

using win::Handle;

[[noreturn]] void CannotRead(const std::string& Path, DWORD Code) {
  throw Exception("cannot read " + Path + ": " + win::ErrorMessage(Code));
}

// What stands at Path when it is not a regular file on a disk ("a folder",
// ...); empty for a regular file. The name is opened only to be looked at,
// so a device or a pipe is neither read nor written. With FollowLinks a link
// or junction counts as what it points to; without, as itself. Returns
// false, with the system's error in Code, when nothing can be opened there.
bool LookAt(const std::string& Path, bool FollowLinks, std::string& Kind, DWORD& Code) {
  const Handle H(CreateFileW(win::Wide(Path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | (FollowLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
  if (!H.Valid()) {
    Code = GetLastError();
    return false;
  }
  Kind.clear();
  BY_HANDLE_FILE_INFORMATION Info;
  if (GetFileType(H.Get()) != FILE_TYPE_DISK)
    Kind = "a device or a pipe";
  else if (!GetFileInformationByHandle(H.Get(), &Info))
    Kind = "a file whose kind the system does not tell";
  else if (Info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    Kind = "a link or junction (a reparse point)";
  else if (Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    Kind = "a folder";
  return true;
}

// Opens the regular file Path for reading; anything else is refused before
// anything is read from it.
HANDLE OpenRegularFile(const std::string& Path) {
  std::string Kind;
  DWORD Code = 0;
  if (!LookAt(Path, true, Kind, Code)) CannotRead(Path, Code);
  if (Kind == "a folder") throw Exception("cannot read " + Path + ": it is a folder, not a regular file");
  if (!Kind.empty()) throw Exception("cannot read " + Path + ": not a regular file");
  const HANDLE H = CreateFileW(win::Wide(Path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (H == INVALID_HANDLE_VALUE) CannotRead(Path, GetLastError());
  return H;
}

}  // namespace

std::string SystemError(int Code) { return win::ErrorMessage(static_cast<DWORD>(Code)); }

// The open dialog of the window lets only existing files be chosen; the
// tool says the same plainly instead of reading a missing file as empty.
void RequireRegularFile(const std::string& Path) { CloseHandle(OpenRegularFile(Path)); }

std::string ReadWholeFile(const std::string& Path, size_t MaxBytes, const std::string& What) {
  const Handle H(OpenRegularFile(Path));
  const auto TooLarge = [&] {
    throw Exception("cannot read " + Path + ": it is larger than " + std::to_string(MaxBytes >> 20) + " MiB (" +
                    std::to_string(MaxBytes) + " bytes), the most " + What + " may hold");
  };
  LARGE_INTEGER Size;
  if (GetFileSizeEx(H.Get(), &Size) && static_cast<unsigned long long>(Size.QuadPart) > MaxBytes) TooLarge();
  std::string Bytes;
  char Buf[65536];
  for (;;) {
    DWORD Got = 0;
    if (!ReadFile(H.Get(), Buf, sizeof Buf, &Got, nullptr)) CannotRead(Path, GetLastError());
    if (Got == 0) break;
    if (Bytes.size() + Got > MaxBytes) TooLarge();
    Bytes.append(Buf, Got);
  }
  return Bytes;
}

void RefuseOverwriting(const std::string& Target, const std::vector<std::string>& Needed) {
  const auto Identity = [](const std::string& Path, BY_HANDLE_FILE_INFORMATION& Info) {
    const Handle H(CreateFileW(win::Wide(Path).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return H.Valid() && GetFileInformationByHandle(H.Get(), &Info);
  };
  BY_HANDLE_FILE_INFORMATION T;
  if (!Identity(Target, T)) return;
  for (const std::string& Path : Needed) {
    BY_HANDLE_FILE_INFORMATION N;
    if (Identity(Path, N) && N.dwVolumeSerialNumber == T.dwVolumeSerialNumber && N.nFileIndexHigh == T.nFileIndexHigh &&
        N.nFileIndexLow == T.nFileIndexLow)
      throw Exception("will not write " + Target + ": it is " + Path + ", which this command reads");
  }
}

void UseBinaryStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

// The command line as the system keeps it, in UTF-16: the narrow arguments
// would already have lost what the ANSI code page lacks.
std::vector<std::string> ProgramArguments(int, char**) {
  int Count = 0;
  LPWSTR* Wide = CommandLineToArgvW(GetCommandLineW(), &Count);
  std::vector<std::string> Args;
  for (int I = 1; Wide && I < Count; ++I) Args.push_back(win::Utf8(Wide[I]));
  LocalFree(Wide);
  return Args;
}

// The arguments are UTF-8 already, as the registry access takes names.
std::string RegistryText(const std::string& Argument) { return Argument; }

}  // namespace host
