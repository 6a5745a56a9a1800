#include "fileops_win.h"

#include <random>
#include <string>
#include <vector>

#include "win_text.h"

namespace {

class Handle {
 public:
  explicit Handle(HANDLE H) : FHandle(H) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return FHandle; }
  bool Valid() const { return FHandle != INVALID_HANDLE_VALUE; }
  // Closes now; false when the close failed.
  bool Close() {
    if (!Valid()) return true;
    const BOOL Closed = CloseHandle(FHandle);
    FHandle = INVALID_HANDLE_VALUE;
    return Closed != 0;
  }

 private:
  HANDLE FHandle;
};

// Removes the temporary copy unless it was moved into place.
class TemporaryName {
 public:
  ~TemporaryName() {
    if (!FPath.empty()) DeleteFileW(FPath.c_str());
  }
  void Set(std::wstring Path) { FPath = std::move(Path); }
  const std::wstring& Path() const { return FPath; }
  void Release() { FPath.clear(); }

 private:
  std::wstring FPath;
};

std::wstring DirectoryOf(const std::wstring& Path) {
  const auto Slash = Path.find_last_of(L"\\/:");
  return Slash == std::wstring::npos ? std::wstring() : Path.substr(0, Slash + 1);
}

std::wstring RandomSuffix() {
  static thread_local std::mt19937_64 Random{std::random_device{}()};
  static const wchar_t Letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring Suffix(10, L' ');
  for (wchar_t& C : Suffix) C = Letters[Random() % (sizeof Letters / sizeof Letters[0] - 1)];
  return Suffix;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& A, const BY_HANDLE_FILE_INFORMATION& B) {
  return A.dwVolumeSerialNumber == B.dwVolumeSerialNumber && A.nFileIndexHigh == B.nFileIndexHigh &&
         A.nFileIndexLow == B.nFileIndexLow;
}

bool CopyContent(HANDLE From, HANDLE To) {
  std::vector<char> Buffer(1 << 16);
  for (;;) {
    DWORD Read = 0;
    if (!ReadFile(From, Buffer.data(), static_cast<DWORD>(Buffer.size()), &Read, nullptr)) return false;
    if (Read == 0) return true;
    for (DWORD Done = 0; Done < Read;) {
      DWORD Written = 0;
      if (!WriteFile(To, Buffer.data() + Done, Read - Done, &Written, nullptr)) return false;
      Done += Written;
    }
  }
}

constexpr DWORD CarriedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;

}  // namespace

bool Win32FileOps::Fail(DWORD Code) {
  FLastError = static_cast<int>(Code);
  return false;
}

bool Win32FileOps::Copy(const std::string& From, const std::string& To, bool FailIfExists) {
  const std::wstring Source = win::Wide(From);
  const std::wstring Target = win::Wide(To);
  const Handle In(CreateFileW(Source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!In.Valid()) return FailWithLastError();
  // A pipe, a console or another device is never read as a file to copy.
  if (GetFileType(In.Get()) != FILE_TYPE_DISK) return Fail(ErrorNotRegularFile);
  BY_HANDLE_FILE_INFORMATION SourceInfo;
  if (!GetFileInformationByHandle(In.Get(), &SourceInfo)) return FailWithLastError();
  if (SourceInfo.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(ERROR_ACCESS_DENIED);

  const DWORD Existing = GetFileAttributesW(Target.c_str());
  if (Existing != INVALID_FILE_ATTRIBUTES) {
    if (FailIfExists) return Fail(ERROR_FILE_EXISTS);
    // A link or junction would be replaced by the move, not followed; but a
    // name the program does not own as a plain file is left alone.
    if (Existing & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return Fail(ErrorNotRegularFile);
    if (Existing & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)) return Fail(ERROR_ACCESS_DENIED);
    // Replacing the source by its own copy would lose it once the copy is deleted.
    const Handle Old(CreateFileW(Target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION OldInfo;
    if (Old.Valid() && GetFileInformationByHandle(Old.Get(), &OldInfo) && SameFile(OldInfo, SourceInfo))
      return Fail(ErrorSameFile);
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
    return FailWithLastError();
  }

  // The folder may be shared: a new name, created exclusively, is the only
  // file this writes into.
  TemporaryName Temp;
  HANDLE Created = INVALID_HANDLE_VALUE;
  for (int Attempt = 0; Created == INVALID_HANDLE_VALUE; ++Attempt) {
    const std::wstring Name = DirectoryOf(Target) + L".~copy-" + RandomSuffix() + L".tmp";
    Created = CreateFileW(Name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Created != INVALID_HANDLE_VALUE)
      Temp.Set(Name);
    else if (GetLastError() != ERROR_FILE_EXISTS || Attempt == 100)
      return FailWithLastError();
  }
  Handle Out(Created);
  if (!CopyContent(In.Get(), Out.Get())) return FailWithLastError();
  if (!FlushFileBuffers(Out.Get())) return FailWithLastError();
  if (!Out.Close()) return FailWithLastError();
  const DWORD Carried = SourceInfo.dwFileAttributes & CarriedAttributes;
  if (Carried && !SetFileAttributesW(Temp.Path().c_str(), Carried)) return FailWithLastError();
  const DWORD Move = MOVEFILE_WRITE_THROUGH | (FailIfExists ? 0 : MOVEFILE_REPLACE_EXISTING);
  if (!MoveFileExW(Temp.Path().c_str(), Target.c_str(), Move)) {
    const DWORD Code = GetLastError();
    SetFileAttributesW(Temp.Path().c_str(), FILE_ATTRIBUTE_NORMAL);  // so the clean-up can delete it
    return Fail(Code);
  }
  Temp.Release();
  return true;
}

bool Win32FileOps::SetNormalAttributes(const std::string& Path) {
  const std::wstring Name = win::Wide(Path);
  const DWORD Attributes = GetFileAttributesW(Name.c_str());
  if (Attributes == INVALID_FILE_ATTRIBUTES) return FailWithLastError();
  if (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Fail(ErrorNotRegularFile);
  if (!SetFileAttributesW(Name.c_str(), FILE_ATTRIBUTE_NORMAL)) return FailWithLastError();
  return true;
}

bool Win32FileOps::Delete(const std::string& Path) {
  if (!DeleteFileW(win::Wide(Path).c_str())) return FailWithLastError();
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
