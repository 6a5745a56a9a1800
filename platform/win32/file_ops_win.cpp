#include "file_ops_win.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "system/win32/win_handle.h"
#include "system/win32/win_text.h"
#include "win_calls.h"

namespace {

using win::Calls;
using win::Handle;

bool SameFile(const BY_HANDLE_FILE_INFORMATION& A, const BY_HANDLE_FILE_INFORMATION& B) {
  return A.dwVolumeSerialNumber == B.dwVolumeSerialNumber && A.nFileIndexHigh == B.nFileIndexHigh &&
         A.nFileIndexLow == B.nFileIndexLow;
}

// Copies the open file From into the policy's new file; 0 or the error.
int CopyContent(HANDLE From, FileWriteSystem& To) {
  std::vector<char> Buffer(1 << 16);
  for (;;) {
    DWORD Read = 0;
    if (!Calls.ReadFile(From, Buffer.data(), static_cast<DWORD>(Buffer.size()), &Read, nullptr))
      return static_cast<int>(GetLastError());
    if (Read == 0) return 0;
    if (!To.Write(Buffer.data(), Read)) return To.LastError();
  }
}

constexpr DWORD CarriedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;

// Whether a move onto Name refused with "Access is denied." may succeed a
// moment later: the system (Wine too) says so both for a file another
// process holds open and for one that may never be replaced. A read-only file
// is one of the latter, and so is one this user may not delete; a file that
// may be opened for deletion, or is refused only for sharing, is held open.
bool MayBeHeldOpen(const std::wstring& Name) {
  const DWORD Attributes = Calls.GetFileAttributesW(Name.c_str());
  if (Attributes == INVALID_FILE_ATTRIBUTES || (Attributes & FILE_ATTRIBUTE_READONLY)) return false;
  const HANDLE Probe = Calls.CreateFileW(Name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (Probe == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  Calls.CloseHandle(Probe);
  return true;
}

}  // namespace

Win32FileWriteSystem::~Win32FileWriteSystem() {
  if (FFile != INVALID_HANDLE_VALUE) Calls.CloseHandle(FFile);
}

bool Win32FileWriteSystem::Fail(DWORD Code) {
  FLastError = Code;
  return false;
}

// The name is opened only to be looked at, so a device or a pipe is neither
// read nor written, and a link or junction counts as itself.
bool Win32FileWriteSystem::Look(const std::string& Path, FileLook& Found) {
  Found = FileLook();
  const std::wstring Name = win::Wide(Path);
  const auto Other = [&](const char* What, bool IsFolder) {
    Found.What = FileLook::Kind::Other;
    Found.Description = What;
    Found.IsFolder = IsFolder;
    return true;
  };
  const auto ByAttributes = [&](DWORD Attributes) {
    if (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Other("a link or junction (a reparse point)", false);
    if (Attributes & FILE_ATTRIBUTE_DIRECTORY) return Other("a folder", true);
    Found.What = FileLook::Kind::Regular;
    return true;
  };
  HANDLE H =
      Calls.CreateFileW(Name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (H == INVALID_HANDLE_VALUE) {
    const DWORD Code = GetLastError();
    if (Code == ERROR_FILE_NOT_FOUND || Code == ERROR_PATH_NOT_FOUND) return true;
    // Not to be opened (in use, or no right to its attributes): its
    // attributes still tell what it is.
    const DWORD Attributes = Calls.GetFileAttributesW(Name.c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES) return Fail(Code);
    return ByAttributes(Attributes);
  }
  const Handle Opened(H);
  if (Calls.GetFileType(H) != FILE_TYPE_DISK) return Other("a device or a pipe", false);
  BY_HANDLE_FILE_INFORMATION Info;
  if (!Calls.GetFileInformationByHandle(H, &Info)) return Other("a file whose kind the system does not tell", false);
  return ByAttributes(Info.dwFileAttributes);
}

bool Win32FileWriteSystem::CreateNew(const std::string& Name) {
  FName = win::Wide(Name);
  FFile = Calls.CreateFileW(FName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  return FFile != INVALID_HANDLE_VALUE || Fail(GetLastError());
}

bool Win32FileWriteSystem::Write(const char* Data, size_t Size) {
  while (Size > 0) {
    DWORD Written = 0;
    const DWORD Chunk = static_cast<DWORD>(std::min<size_t>(Size, size_t{1} << 20));
    if (!Calls.WriteFile(FFile, Data, Chunk, &Written, nullptr)) return Fail(GetLastError());
    Data += Written;
    Size -= Written;
  }
  return true;
}

bool Win32FileWriteSystem::Finish(const std::string*) {
  if (!Calls.FlushFileBuffers(FFile)) return Fail(GetLastError());
  const BOOL Closed = Calls.CloseHandle(FFile);
  FFile = INVALID_HANDLE_VALUE;
  if (!Closed) return Fail(GetLastError());
  if (FNewAttributes && !Calls.SetFileAttributesW(FName.c_str(), FNewAttributes)) return Fail(GetLastError());
  return true;
}

bool Win32FileWriteSystem::Move(const std::string& From, const std::string& To, bool NoReplace) {
  const DWORD Flags = MOVEFILE_WRITE_THROUGH | (NoReplace ? 0 : MOVEFILE_REPLACE_EXISTING);
  const std::wstring Target = win::Wide(To);
  if (Calls.MoveFileExW(win::Wide(From).c_str(), Target.c_str(), Flags)) return true;
  const DWORD Code = GetLastError();
  // The system says "already exists" for a move onto an existing name.
  if (NoReplace && Code == ERROR_ALREADY_EXISTS) return Fail(ERROR_FILE_EXISTS);
  // Said as what it is, so that only a target in use is tried again.
  if (Code == ERROR_ACCESS_DENIED && MayBeHeldOpen(Target)) return Fail(ERROR_SHARING_VIOLATION);
  return Fail(Code);
}

void Win32FileWriteSystem::Discard(const std::string& Name) {
  if (FFile != INVALID_HANDLE_VALUE) Calls.CloseHandle(FFile);
  FFile = INVALID_HANDLE_VALUE;
  const std::wstring Wide = win::Wide(Name);
  Calls.SetFileAttributesW(Wide.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only copy could not be deleted
  Calls.DeleteFileW(Wide.c_str());
}

std::unique_ptr<FileWriteSystem> NewFileWriteSystem() { return std::make_unique<Win32FileWriteSystem>(); }

bool Win32FileOps::Fail(DWORD Code) {
  FLastError = static_cast<int>(Code);
  return false;
}

bool Win32FileOps::Copy(const std::string& From, const std::string& To, bool FailIfExists) {
  const std::wstring Source = win::Wide(From);
  const std::wstring Target = win::Wide(To);
  const Handle In(Calls.CreateFileW(Source.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!In.Valid()) return FailWithLastError();
  // A pipe, a console or another device is never read as a file to copy.
  if (Calls.GetFileType(In.Get()) != FILE_TYPE_DISK) return Fail(ErrorNotRegularFile);
  BY_HANDLE_FILE_INFORMATION SourceInfo;
  if (!Calls.GetFileInformationByHandle(In.Get(), &SourceInfo)) return FailWithLastError();
  if (SourceInfo.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(ERROR_ACCESS_DENIED);

  const DWORD Existing = Calls.GetFileAttributesW(Target.c_str());
  if (Existing != INVALID_FILE_ATTRIBUTES) {
    if (FailIfExists) return Fail(ERROR_FILE_EXISTS);
    // A link or junction would be replaced by the move, not followed; but a
    // name the program does not own as a plain file is left alone.
    if (Existing & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return Fail(ErrorNotRegularFile);
    if (Existing & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)) return Fail(ERROR_ACCESS_DENIED);
    // Replacing the source by its own copy would lose it once the copy is deleted.
    const Handle Old(Calls.CreateFileW(Target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION OldInfo;
    if (Old.Valid() && Calls.GetFileInformationByHandle(Old.Get(), &OldInfo) && SameFile(OldInfo, SourceInfo))
      return Fail(ErrorSameFile);
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
    return FailWithLastError();
  }

  Win32FileWriteSystem System;
  System.SetNewAttributes(SourceInfo.dwFileAttributes & CarriedAttributes);
  const FileWriteResult Written =
      WriteReplacing(System, To, FailIfExists, [&](FileWriteSystem& Into) { return CopyContent(In.Get(), Into); });
  switch (Written.What) {
    case FileWriteResult::Outcome::Written: return true;
    case FileWriteResult::Outcome::Exists: return Fail(ERROR_FILE_EXISTS);
    case FileWriteResult::Outcome::NotRegular: return Fail(ErrorNotRegularFile);
    case FileWriteResult::Outcome::Failed: break;
  }
  return Fail(static_cast<DWORD>(Written.Error));
}

bool Win32FileOps::SetNormalAttributes(const std::string& Path) {
  const std::wstring Name = win::Wide(Path);
  const DWORD Attributes = Calls.GetFileAttributesW(Name.c_str());
  if (Attributes == INVALID_FILE_ATTRIBUTES) return FailWithLastError();
  if (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Fail(ErrorNotRegularFile);
  if (!Calls.SetFileAttributesW(Name.c_str(), FILE_ATTRIBUTE_NORMAL)) return FailWithLastError();
  return true;
}

bool Win32FileOps::Delete(const std::string& Path) {
  if (!Calls.DeleteFileW(win::Wide(Path).c_str())) return FailWithLastError();
  return true;
}

std::optional<std::string> Win32FileOps::ErrorText(int Code) const {
  switch (Code) {
    case ErrorNotRegularFile:
      return std::string("Not a regular file: a pipe, device, folder or link is never copied or replaced\r\n");
    case ErrorSameFile: return std::string("The file and its working copy are the same file\r\n");
    default: break;
  }
  // As the system is asked for it: no flag but FROM_SYSTEM, so a text with
  // insert sequences yields none.
  char Buffer[300];
  const DWORD Length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(Code), 0, Buffer, sizeof Buffer, nullptr);
  if (Length == 0) return std::nullopt;
  return std::string(Buffer, Length);
}
