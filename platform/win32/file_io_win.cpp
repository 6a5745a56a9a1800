#include "platform/file_io.h"

#include <windows.h>
// Needs the types windows.h declares.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "platform/win32/win_calls.h"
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

std::optional<FileIdentity> IdentityOf(const std::string& Path) {
  const Handle H(CreateFileW(win::Wide(Path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION Info;
  if (!H.Valid() || !GetFileInformationByHandle(H.Get(), &Info)) return std::nullopt;
  return FileIdentity{Info.dwVolumeSerialNumber, Info.nFileIndexHigh, Info.nFileIndexLow};
}

// The name every file call makes of Path: the current drive and folder filled
// in, "/" turned into "\", "." and ".." taken out, a final dot or blank dropped.
std::string SystemName(const std::string& Path) {
  const std::wstring Name = win::Wide(Path);
  const DWORD Size = GetFullPathNameW(Name.c_str(), 0, nullptr, nullptr);
  if (Size == 0) return Path;
  std::wstring Full(Size, L'\0');
  const DWORD Length = GetFullPathNameW(Name.c_str(), Size, Full.data(), nullptr);
  if (Length == 0 || Length >= Size) return Path;
  Full.resize(Length);
  return win::Utf8(Full);
}

const char* FolderSeparators() { return "\\/"; }

// File systems on Windows compare names regardless of case, letter by letter
// as the ordinal compare folds them.
bool SameEntryName(const std::string& A, const std::string& B) {
  const std::wstring WideA = win::Wide(A), WideB = win::Wide(B);
  return CompareStringOrdinal(WideA.c_str(), static_cast<int>(WideA.size()), WideB.c_str(),
                              static_cast<int>(WideB.size()), TRUE) == CSTR_EQUAL;
}

namespace {

// The log's calls: a handle that may only add at the end (FILE_APPEND_DATA
// without FILE_WRITE_DATA), locked on a byte far beyond any log's end, so the
// lock keeps appenders apart without ever stopping a reader.
class Win32AppendSystem final : public FileAppendSystem {
 public:
  explicit Win32AppendSystem(HANDLE File) : FFile(File) {}
  ~Win32AppendSystem() override { win::Calls.CloseHandle(FFile); }
  Win32AppendSystem(const Win32AppendSystem&) = delete;
  Win32AppendSystem& operator=(const Win32AppendSystem&) = delete;

  bool TryLock(bool& Taken) override {
    OVERLAPPED At = LockByte();
    Taken = LockFileEx(FFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &At);
    return Taken || GetLastError() == ERROR_LOCK_VIOLATION || Fail(GetLastError());
  }
  void Unlock() override {
    OVERLAPPED At = LockByte();
    UnlockFileEx(FFile, 0, 1, 0, &At);
  }
  bool Size(uint64_t& Bytes) override {
    LARGE_INTEGER Found;
    if (!GetFileSizeEx(FFile, &Found)) return Fail(GetLastError());
    Bytes = static_cast<uint64_t>(Found.QuadPart);
    return true;
  }
  bool ByteAt(uint64_t Offset, char& Byte) override {
    OVERLAPPED At = {};
    At.Offset = static_cast<DWORD>(Offset);
    At.OffsetHigh = static_cast<DWORD>(Offset >> 32);
    DWORD Read = 0;
    if (!win::Calls.ReadFile(FFile, &Byte, 1, &Read, &At)) return Fail(GetLastError());
    return Read == 1 || Fail(ERROR_HANDLE_EOF);
  }
  bool Append(const char* Data, size_t Size) override {
    while (Size > 0) {
      DWORD Written = 0;
      const DWORD Chunk = static_cast<DWORD>(std::min<size_t>(Size, size_t{1} << 20));
      if (!win::Calls.WriteFile(FFile, Data, Chunk, &Written, nullptr)) return Fail(GetLastError());
      Data += Written;
      Size -= Written;
    }
    return true;
  }
  bool Flush() override { return win::Calls.FlushFileBuffers(FFile) || Fail(GetLastError()); }
  // The append handle may not cut: a second handle to the same file may.
  bool CutBack(uint64_t Bytes) override {
    const Handle Cutter(ReOpenFile(FFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0));
    if (!Cutter.Valid()) return Fail(GetLastError());
    LARGE_INTEGER To;
    To.QuadPart = static_cast<LONGLONG>(Bytes);
    if (!SetFilePointerEx(Cutter.Get(), To, nullptr, FILE_BEGIN) || !SetEndOfFile(Cutter.Get()))
      return Fail(GetLastError());
    return true;
  }
  int LastError() const override { return static_cast<int>(FLastError); }

 private:
  static OVERLAPPED LockByte() {
    OVERLAPPED At = {};
    At.Offset = 0xFFFFFFFE;
    At.OffsetHigh = 0x7FFFFFFF;
    return At;
  }
  bool Fail(DWORD Code) {
    FLastError = Code;
    return false;
  }
  HANDLE FFile;
  DWORD FLastError = 0;
};

}  // namespace

std::unique_ptr<FileAppendSystem> OpenAppendSystem(const std::string& Path, std::string& Refusal, int& Error) {
  // Looked at before it is opened: a device or a pipe is never opened for
  // writing, a link or junction never followed.
  std::string Kind;
  DWORD Code = 0;
  if (LookAt(Path, false, Kind, Code) && !Kind.empty()) {
    Refusal = "it is " + Kind + ", not a regular file";
    return nullptr;
  }
  const HANDLE H = win::Calls.CreateFileW(win::Wide(Path).c_str(),
                                          FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (H == INVALID_HANDLE_VALUE) {
    Error = static_cast<int>(GetLastError());
    return nullptr;
  }
  auto System = std::make_unique<Win32AppendSystem>(H);
  BY_HANDLE_FILE_INFORMATION Info;
  if (GetFileType(H) != FILE_TYPE_DISK) {
    Refusal = "it is a device or a pipe, not a regular file";
  } else if (!GetFileInformationByHandle(H, &Info)) {
    Error = static_cast<int>(GetLastError());
    return nullptr;
  } else if (Info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    Refusal = "it is a link or junction (a reparse point), not a regular file";
  } else if (Info.nNumberOfLinks > 1) {
    // Another name would change with it; the write policy replaces only the one name.
    Refusal = "it is a file of " + std::to_string(Info.nNumberOfLinks) +
              " names (hard links), and a line added to it would change them all";
  }
  return Refusal.empty() ? std::move(System) : nullptr;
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
