#include "platform/undo_folder.h"

#include <windows.h>

#include <aclapi.h>
#include <shlobj.h>

#include <vector>

#include "setup/exceptions.h"
#include "system/win32/win_handle.h"
#include "system/win32/win_security.h"
#include "system/win32/win_text.h"

namespace host {

namespace {

// Full control for SYSTEM and the Administrators group, on the folder and
// on everything made in it, owned by Administrators; protected, so nothing
// comes in from ProgramData, where every user may create folders: the
// history's files are imported with administrator rights.
const wchar_t* const FolderSecurity = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

[[noreturn]] void Refuse(const std::string& Path, const std::string& Reason) {
  throw Exception("undo history " + Path + ": " + Reason);
}

// SYSTEM, Administrators, or the user running this program: a folder this
// user owns or is granted is one this user made or was given, never one
// another user planted.
bool Trusted(PSID Sid) {
  if (win::IsSystemOrAdministrators(Sid)) return true;
  static const std::vector<BYTE> User = win::ProcessUserSid();
  return !User.empty() && EqualSid(Sid, const_cast<BYTE*>(User.data()));
}

// An account for a message: DOMAIN\name where the system knows it, with its SID.
std::string AccountText(PSID Sid) {
  std::string Text;
  wchar_t Name[256];
  wchar_t Domain[256];
  DWORD NameSize = 256;
  DWORD DomainSize = 256;
  SID_NAME_USE Use;
  if (LookupAccountSidW(nullptr, Sid, Name, &NameSize, Domain, &DomainSize, &Use))
    Text = (Domain[0] ? win::Utf8(Domain) + "\\" : std::string()) + win::Utf8(Name) + " ";
  if (const std::string Number = win::SidText(Sid); !Number.empty()) Text += "(" + Number + ")";
  return Text.empty() ? "an unknown account" : Text;
}

void MakeFolder(const std::string& Path) {
  win::SecurityDescriptor Security(FolderSecurity);
  if (!Security.Valid()) Refuse(Path, "cannot make its access list: " + win::ErrorMessage(Security.Error()));
  const BOOL Made = CreateDirectoryW(win::Wide(Path).c_str(), Security.Attributes());
  const DWORD Code = GetLastError();
  if (!Made && Code != ERROR_ALREADY_EXISTS) Refuse(Path, "cannot create it: " + win::ErrorMessage(Code));
}

// The folder at Path as it is, never through a link: a folder of its own,
// owned by SYSTEM or Administrators, granting no one else.
void Check(const std::string& Path) {
  const win::Handle Folder(CreateFileW(win::Wide(Path).c_str(), READ_CONTROL,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!Folder.Valid()) Refuse(Path, win::ErrorMessage(GetLastError()));
  BY_HANDLE_FILE_INFORMATION Info{};
  if (!GetFileInformationByHandle(Folder.Get(), &Info)) Refuse(Path, win::ErrorMessage(GetLastError()));
  if (Info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    Refuse(Path, "it is a link (a reparse point), not a folder; nothing was written");
  if (!(Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    Refuse(Path, "it is a file, not a folder; nothing was written");

  PSID Owner = nullptr;
  PACL Access = nullptr;
  PSECURITY_DESCRIPTOR Security = nullptr;
  const DWORD Rc = GetSecurityInfo(Folder.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                   &Owner, nullptr, &Access, nullptr, &Security);
  if (Rc != ERROR_SUCCESS) Refuse(Path, "cannot read its access list: " + win::ErrorMessage(Rc));
  struct FreeSecurity {
    PSECURITY_DESCRIPTOR S;
    ~FreeSecurity() { LocalFree(S); }
  } Free{Security};
  if (!Owner || !Trusted(Owner))
    Refuse(Path, "it is owned by " + (Owner ? AccountText(Owner) : std::string("no one")) +
                     ", not by SYSTEM, Administrators or this user; it is not used");
  if (!Access) Refuse(Path, "it has no access list, so everyone may use it; it is not used");
  for (DWORD I = 0; I < Access->AceCount; ++I) {
    void* Entry = nullptr;
    if (!GetAce(Access, I, &Entry)) Refuse(Path, "cannot read its access list: " + win::ErrorMessage(GetLastError()));
    const auto* Header = static_cast<const ACE_HEADER*>(Entry);
    // A denial takes rights away; every grant must be to the two.
    if (Header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (Header->AceType != ACCESS_ALLOWED_ACE_TYPE)
      Refuse(Path, "its access list holds an entry of a kind this program does not check; it is not used");
    PSID Grantee = &static_cast<ACCESS_ALLOWED_ACE*>(Entry)->SidStart;
    if (!Trusted(Grantee))
      Refuse(Path, "its access list lets " + AccountText(Grantee) +
                       " in, not only SYSTEM, Administrators and this user; it is not used");
  }
}

}  // namespace

std::string UndoFolderPath() {
  PWSTR Data = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &Data) != S_OK) {
    CoTaskMemFree(Data);
    throw Exception("cannot find the folder ProgramData: the system does not name it");
  }
  const std::string Folder = win::Utf8(Data);
  CoTaskMemFree(Data);
  return Folder + "\\Ombrine\\Undo";
}

bool TrustUndoFolder(const std::string& Path, bool Make) {
  // The folder above it is held to the same rule: its owner could replace
  // the history with a folder of its own.
  const std::string Parent = Path.substr(0, Path.find_last_of("\\/"));
  for (const std::string& Level : {Parent, Path}) {
    const DWORD Attributes = GetFileAttributesW(win::Wide(Level).c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD Code = GetLastError();
      if (Code != ERROR_FILE_NOT_FOUND && Code != ERROR_PATH_NOT_FOUND) Refuse(Level, win::ErrorMessage(Code));
      if (!Make) return false;
      MakeFolder(Level);
    }
    Check(Level);
  }
  return true;
}

std::vector<std::string> FileNamesIn(const std::string& Folder) {
  std::vector<std::string> Names;
  WIN32_FIND_DATAW Found;
  const HANDLE Search = FindFirstFileW(win::Wide(Folder + "\\*").c_str(), &Found);
  if (Search == INVALID_HANDLE_VALUE) {
    const DWORD Code = GetLastError();
    if (Code == ERROR_FILE_NOT_FOUND) return Names;
    throw Exception("cannot read the folder " + Folder + ": " + win::ErrorMessage(Code));
  }
  do {
    if (!(Found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
      Names.push_back(win::Utf8(Found.cFileName));
  } while (FindNextFileW(Search, &Found));
  FindClose(Search);
  return Names;
}

bool RemoveFile(const std::string& Path) { return DeleteFileW(win::Wide(Path).c_str()) != 0; }

}  // namespace host
