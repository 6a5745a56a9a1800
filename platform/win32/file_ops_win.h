// File operations on Windows, with the working copy's safe form: the copy is
// written under a new name beside its target and moved into place; a link or
// junction at the target is never followed.
#pragma once

#include <windows.h>

#include <string>

#include "setup/file_ops.h"
#include "setup/file_write.h"

// The system calls under the write policy (file_write.h), on Windows: the
// move is written through, so the new name is on the disk when it returns.
class Win32FileWriteSystem final : public FileWriteSystem {
 public:
  ~Win32FileWriteSystem() override;
  // Attributes the new file gets (the working copy carries its source's
  // read-only, hidden and archive attributes).
  void SetNewAttributes(DWORD Attributes) { FNewAttributes = Attributes; }
  const char* Separators() const override { return "\\/:"; }
  bool Look(const std::string& Path, FileLook& Found) override;
  bool CreateNew(const std::string& Name) override;
  bool Write(const char* Data, size_t Size) override;
  bool Finish(const std::string* Replacing) override;
  bool Move(const std::string& From, const std::string& To, bool NoReplace) override;
  void Discard(const std::string& Name) override;
  int LastError() const override { return static_cast<int>(FLastError); }
  int NameTaken() const override { return ERROR_FILE_EXISTS; }
  // Open elsewhere: replacing such a file is refused until it is closed
  // (Move tells such a refusal from one for good, a read-only target).
  bool InUse(int Error) const override { return Error == ERROR_SHARING_VIOLATION || Error == ERROR_LOCK_VIOLATION; }

 private:
  bool Fail(DWORD Code);
  HANDLE FFile = INVALID_HANDLE_VALUE;
  std::wstring FName;
  DWORD FNewAttributes = 0;
  DWORD FLastError = 0;
};

class Win32FileOps final : public FileOps {
 public:
  // Error codes of our own (the customer bit set, so no system code clashes),
  // for refusals the system has no code for.
  static constexpr int ErrorNotRegularFile = 0x20000001;
  static constexpr int ErrorSameFile = 0x20000002;

  // Reads From (a file on a disk only: a pipe or a device is refused without
  // being read) into a new file beside To, which then replaces To in one step
  // (MoveFileExW, written through). An existing To that is read-only or
  // hidden fails with ERROR_ACCESS_DENIED, as the system's copy does; one that
  // is a folder, a link or a junction is refused; To when FailIfExists and it
  // exists fails with ERROR_FILE_EXISTS; in each case To is left as it was.
  // The copy carries From's read-only, hidden and archive attributes, as the
  // system's copy does. On failure nothing new remains beside To.
  bool Copy(const std::string& From, const std::string& To, bool FailIfExists) override;
  // FILE_ATTRIBUTE_NORMAL; a link or junction is refused.
  bool SetNormalAttributes(const std::string& Path) override;
  // Removes the name Path; a link is removed, not what it points to.
  bool Delete(const std::string& Path) override;
  int LastError() const override { return FLastError; }
  // FormatMessageA from the system with no other flag and a 300-character
  // buffer, or ours for the codes above; none when the system has no text.
  std::optional<std::string> ErrorText(int Code) const override;

 private:
  bool Fail(DWORD Code);
  bool FailWithLastError() { return Fail(GetLastError()); }

  int FLastError = 0;
};
