// File operations off Windows, with the working copy's safe form: links are
// never followed, the copy is renamed into place, and only over a regular file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "setup/file_ops.h"
#include "setup/file_write.h"

// Run as root, why the regular file St at Path may be neither replaced nor
// added to: its owner is neither root nor the owner of its folder, so in a
// shared folder such as /tmp a user who made the name first would own what
// root writes there. nullopt when it may be written (and whenever this
// process is not root: the system's permissions decide then).
std::optional<std::string> ForeignOwner(const std::string& Path, const struct stat& St);

// Writes all of Data to Fd, a short write continued; 0, or the error that
// stopped it.
int WriteWhole(int Fd, const char* Data, size_t Size);

// The system calls under the write policy (file_write.h), off Windows. The
// folder is forced to disk after the move, so the new name survives a crash.
class PosixFileWriteSystem final : public FileWriteSystem {
 public:
  ~PosixFileWriteSystem() override;
  // The new file gets Mode, whatever it replaces (the working copy takes its
  // source's bits).
  void SetNewMode(mode_t Mode) { FNewMode = Mode; }
  const char* Separators() const override { return "/"; }
  bool Look(const std::string& Path, FileLook& Found) override;
  bool CreateNew(const std::string& Name) override;
  bool Write(const char* Data, size_t Size) override;
  bool Finish(const std::string* Replacing) override;
  bool Move(const std::string& From, const std::string& To, bool NoReplace) override;
  void Discard(const std::string& Name) override;
  int LastError() const override { return FLastError; }
  int NameTaken() const override;

 private:
  bool Fail(int Code);
  int FFd = -1;
  std::optional<mode_t> FNewMode;
  int FLastError = 0;
};

class PosixFileOps final : public FileOps {
 public:
  // Error numbers of our own, for refusals the system has no number for.
  static constexpr int ErrorNotRegularFile = -1001;
  static constexpr int ErrorSameFile = -1002;
  static constexpr int ErrorTargetNotRegularFile = -1003;
  static constexpr int ErrorTargetOwnedByAnother = -1004;

  // Reads From (a regular file only: a pipe, device or socket is refused
  // without being read, a folder fails with EISDIR) into a new file beside To,
  // which then replaces To in one step. Only a regular file at To is ever
  // replaced: a folder fails with EISDIR, a link (never followed), pipe,
  // device or socket with ErrorTargetNotRegularFile, and a file this user may
  // not write by its permission bits (checked here, so root is refused too)
  // with EACCES, and run as root one whose owner owns neither it nor its
  // folder (ForeignOwner) with ErrorTargetOwnedByAnother; each is left as it was, and so is To when FailIfExists and it
  // exists (EEXIST). The copy gets From's permission bits plus owner write.
  // On failure nothing new remains beside To.
  bool Copy(const std::string& From, const std::string& To, bool FailIfExists) override;
  // Adds owner write to Path's permission bits; a link is refused (ELOOP).
  bool SetNormalAttributes(const std::string& Path) override;
  // Removes the name Path; a link is removed, not what it points to.
  bool Delete(const std::string& Path) override;
  int LastError() const override { return FLastError; }
  // The system's text for an error number (or ours for the numbers above);
  // none for a number the system does not know.
  std::optional<std::string> ErrorText(int Code) const override;

 private:
  bool Fail(int Code);

  int FLastError = 0;
};
