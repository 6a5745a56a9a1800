// The INI reader's file access on Windows: a regular file's bytes and identity,
// through the W calls (file names are UTF-8 inside the program).
#include <windows.h>

#include <algorithm>

#include "platform/ini_file.h"
#include "system/win32/win_handle.h"
#include "system/win32/win_text.h"

namespace ini {

namespace {

using win::Handle;

// Opens FileName with Access; a folder cannot be opened this way, and any
// other sharer, a writer or a deleter included, may go on.
HANDLE Open(const std::string& FileName, DWORD Access) {
  return CreateFileW(win::Wide(FileName).c_str(), Access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

uint64_t Number(DWORD High, DWORD Low) { return (uint64_t{High} << 32) | Low; }

// What the attributes tell of a file: its size and times. The file's own
// index would need a handle, which costs a round trip to Wine's server per
// look; a file put in its place shows in its creation time instead.
template <class Info>
FileIdentity IdentityFrom(const Info& I) {
  FileIdentity Id;
  Id.Index = Number(I.ftCreationTime.dwHighDateTime, I.ftCreationTime.dwLowDateTime);
  Id.Size = Number(I.nFileSizeHigh, I.nFileSizeLow);
  Id.Modified = static_cast<int64_t>(Number(I.ftLastWriteTime.dwHighDateTime, I.ftLastWriteTime.dwLowDateTime));
  return Id;
}

// The identity of an open file on a disk; nullopt for a pipe, a device or a folder.
std::optional<FileIdentity> IdentityOf(HANDLE File) {
  if (GetFileType(File) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION Info;
  if (!GetFileInformationByHandle(File, &Info) || (Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  return IdentityFrom(Info);
}

}  // namespace

FileRead ReadRegularFile(const std::string& FileName, uint64_t Limit, std::string& Bytes, FileIdentity& Identity) {
  const Handle File(Open(FileName, GENERIC_READ));
  if (!File.Valid()) return FileRead::NotRead;
  const std::optional<FileIdentity> Id = IdentityOf(File.Get());
  if (!Id) return FileRead::NotRead;
  if (Id->Size > Limit) return FileRead::TooLarge;
  Bytes.assign(static_cast<size_t>(Id->Size) + 1, '\0');
  size_t Used = 0;
  for (;;) {
    if (Used == Bytes.size()) {
      // The file grew since it was opened; keep reading, within the limit.
      if (Used > Limit) return FileRead::TooLarge;
      Bytes.resize(static_cast<size_t>(std::min<uint64_t>(Bytes.size() * 2, Limit + 1)));
    }
    DWORD Read = 0;
    const DWORD Want = static_cast<DWORD>(std::min<size_t>(Bytes.size() - Used, 1u << 30));
    if (!ReadFile(File.Get(), Bytes.data() + Used, Want, &Read, nullptr)) return FileRead::NotRead;
    if (Read == 0) break;
    Used += Read;
  }
  if (Used > Limit) return FileRead::TooLarge;
  Bytes.resize(Used);
  Identity = *Id;
  return FileRead::Read;
}

std::optional<FileIdentity> RegularFileIdentity(const std::string& FileName) {
  WIN32_FILE_ATTRIBUTE_DATA Info;
  if (!GetFileAttributesExW(win::Wide(FileName).c_str(), GetFileExInfoStandard, &Info) ||
      (Info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
    return std::nullopt;
  return IdentityFrom(Info);
}

}  // namespace ini
