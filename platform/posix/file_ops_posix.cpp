#include "file_ops_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "posix_calls.h"
#include "system/posix/posix_file.h"

namespace {

using posix::Calls;
using posix::FileDescriptor;
using posix::KindOf;

bool InGroup(gid_t Group) {
  if (getegid() == Group) return true;
  const int Count = getgroups(0, nullptr);
  if (Count <= 0) return false;
  std::vector<gid_t> Groups(static_cast<size_t>(Count));
  const int Got = getgroups(Count, Groups.data());
  for (int I = 0; I < Got; ++I)
    if (Groups[static_cast<size_t>(I)] == Group) return true;
  return false;
}

// Whether the permission bits let this user write the file. The kernel would
// let root write anything; a file without any write bit is read-only for root
// too, as a read-only file is for every user on Windows.
bool MayWrite(const struct stat& St) {
  const uid_t User = geteuid();
  if (User == 0) return (St.st_mode & 0222) != 0;
  if (St.st_uid == User) return (St.st_mode & S_IWUSR) != 0;
  if (InGroup(St.st_gid)) return (St.st_mode & S_IWGRP) != 0;
  return (St.st_mode & S_IWOTH) != 0;
}

// Copies the open file From into the policy's new file; 0 or the error.
int CopyContent(int From, FileWriteSystem& To) {
  std::vector<char> Buffer(1 << 16);
  for (;;) {
    const ssize_t N = Calls.Read(From, Buffer.data(), Buffer.size());
    if (N == 0) return 0;
    if (N < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (!To.Write(Buffer.data(), static_cast<size_t>(N))) return To.LastError();
  }
}

// The folder to open to force a new name in it to disk.
std::string FolderOf(const std::string& Path) {
  const std::string Folder = DirectoryOf(Path, "/");
  return Folder.empty() ? "." : Folder;
}

// The error for a name that is not a regular file, 0 for a regular file. A
// written file replaces only a regular file: renamed over a link, a pipe, a
// device or a socket, it would put a plain file where whoever made that name
// expects that thing (run as root, /dev/null itself).
int RefusedTarget(const struct stat& St) {
  if (S_ISREG(St.st_mode)) return 0;
  return S_ISDIR(St.st_mode) ? EISDIR : PosixFileOps::ErrorTargetNotRegularFile;
}

// Moves From to To in one step; with NoReplace an existing To is kept (EEXIST).
bool Publish(const std::string& From, const std::string& To, bool NoReplace) {
  if (!NoReplace) return Calls.Rename(From.c_str(), To.c_str()) == 0;
  if (Calls.Renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link fails just as well on an existing name.
  if (Calls.Link(From.c_str(), To.c_str()) != 0) return false;
  Calls.Unlink(From.c_str());
  return true;
}

}  // namespace

std::optional<std::string> ForeignOwner(const std::string& Path, const struct stat& St) {
  if (geteuid() != 0 || St.st_uid == 0) return std::nullopt;
  struct stat Folder;
  if (Calls.Stat(FolderOf(Path).c_str(), &Folder) == 0 && Folder.st_uid == St.st_uid) return std::nullopt;
  return "it belongs to user " + std::to_string(St.st_uid) +
         ", who is not root and does not own its folder: written by root, it would stay theirs to change";
}

PosixFileWriteSystem::~PosixFileWriteSystem() {
  if (FFd >= 0) Calls.Close(FFd);
}

bool PosixFileWriteSystem::Fail(int Code) {
  FLastError = Code;
  return false;
}

int PosixFileWriteSystem::NameTaken() const { return EEXIST; }

bool PosixFileWriteSystem::Look(const std::string& Path, FileLook& Found) {
  struct stat St;
  Found = FileLook();
  if (Calls.Lstat(Path.c_str(), &St) != 0) {
    if (errno == ENOENT) return true;
    return Fail(errno);
  }
  if (S_ISREG(St.st_mode)) {
    const auto Foreign = ForeignOwner(Path, St);
    Found.What = Foreign ? FileLook::Kind::Refused : FileLook::Kind::Regular;
    Found.Description = Foreign.value_or("");
    return true;
  }
  Found.What = FileLook::Kind::Other;
  Found.IsFolder = S_ISDIR(St.st_mode);
  Found.Description = KindOf(St.st_mode);
  return true;
}

bool PosixFileWriteSystem::CreateNew(const std::string& Name) {
  // 0666: the system takes the umask off, without it being changed for every
  // thread of the process to be read.
  FFd = Calls.Open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   FNewMode ? S_IRUSR | S_IWUSR : 0666);
  return FFd >= 0 || Fail(errno);
}

int WriteWhole(int Fd, const char* Data, size_t Size) {
  while (Size > 0) {
    const ssize_t N = Calls.Write(Fd, Data, Size);
    if (N < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    Data += N;
    Size -= static_cast<size_t>(N);
  }
  return 0;
}

bool PosixFileWriteSystem::Write(const char* Data, size_t Size) {
  const int Error = WriteWhole(FFd, Data, Size);
  return Error == 0 || Fail(Error);
}

bool PosixFileWriteSystem::Finish(const std::string* Replacing) {
  if (Calls.Fsync(FFd) != 0) return Fail(errno);
  struct stat Old;
  const bool Known = Replacing && Calls.Lstat(Replacing->c_str(), &Old) == 0 && S_ISREG(Old.st_mode);
  if (FNewMode) {
    if (Calls.Fchmod(FFd, *FNewMode) != 0) return Fail(errno);
  } else if (Known) {
    // A replaced file keeps who may read it: a 0600 backup stays 0600.
    if (Calls.Fchmod(FFd, Old.st_mode & 0777) != 0) return Fail(errno);
  }
  // And, run as root, whose it is (root's own file stays root's; Look
  // refused one of anyone but the folder's owner).
  if (Known && geteuid() == 0 && Calls.Fchown(FFd, Old.st_uid, Old.st_gid) != 0) return Fail(errno);
  const int Result = Calls.Close(FFd);
  FFd = -1;
  return Result == 0 || Fail(errno);
}

bool PosixFileWriteSystem::Move(const std::string& From, const std::string& To, bool NoReplace) {
  if (!Publish(From, To, NoReplace)) return Fail(errno);
  const int Dir = Calls.Open(FolderOf(To).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (Dir < 0) return true;
  const bool Synced = Calls.Fsync(Dir) == 0;
  const int Code = errno;  // before close() can change it
  Calls.Close(Dir);
  return Synced || Fail(Code);
}

void PosixFileWriteSystem::Discard(const std::string& Name) {
  if (FFd >= 0) Calls.Close(FFd);
  FFd = -1;
  Calls.Unlink(Name.c_str());
}

std::unique_ptr<FileWriteSystem> NewFileWriteSystem() { return std::make_unique<PosixFileWriteSystem>(); }

bool PosixFileOps::Fail(int Code) {
  FLastError = Code;
  return false;
}

bool PosixFileOps::Copy(const std::string& From, const std::string& To, bool FailIfExists) {
  // Non-blocking, so that a pipe or a device named as the source never waits
  // for a peer; it is refused below without being read.
  FileDescriptor Source(Calls.Open(From.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0));
  if (Source.Get() < 0) {
    const int Code = errno;
    // A socket cannot be opened at all (ENXIO, "No such device or address"):
    // say that it is no file to copy rather than pass on that puzzling text.
    struct stat St;
    if (Code == ENXIO && Calls.Stat(From.c_str(), &St) == 0 && !S_ISREG(St.st_mode)) return Fail(ErrorNotRegularFile);
    return Fail(Code);
  }
  struct stat SourceStat;
  if (Calls.Fstat(Source.Get(), &SourceStat) != 0) return Fail(errno);
  if (S_ISDIR(SourceStat.st_mode)) return Fail(EISDIR);
  if (!S_ISREG(SourceStat.st_mode)) return Fail(ErrorNotRegularFile);

  struct stat Existing;
  if (Calls.Lstat(To.c_str(), &Existing) == 0) {
    if (FailIfExists) return Fail(EEXIST);
    if (const int Refusal = RefusedTarget(Existing)) return Fail(Refusal);
    if (ForeignOwner(To, Existing)) return Fail(ErrorTargetOwnedByAnother);
    // Replacing the source by its own copy would lose it once the copy is deleted.
    if (Existing.st_dev == SourceStat.st_dev && Existing.st_ino == SourceStat.st_ino) return Fail(ErrorSameFile);
    if (!MayWrite(Existing)) return Fail(EACCES);
  } else if (errno != ENOENT) {
    return Fail(errno);
  }

  PosixFileWriteSystem System;
  System.SetNewMode((SourceStat.st_mode & 0777) | S_IWUSR);
  const FileWriteResult Written =
      WriteReplacing(System, To, FailIfExists, [&](FileWriteSystem& Into) { return CopyContent(Source.Get(), Into); });
  switch (Written.What) {
    case FileWriteResult::Outcome::Written: return true;
    case FileWriteResult::Outcome::Exists: return Fail(EEXIST);
    case FileWriteResult::Outcome::NotRegular:
      if (Written.Found.What == FileLook::Kind::Refused) return Fail(ErrorTargetOwnedByAnother);
      return Fail(Written.Found.IsFolder ? EISDIR : ErrorTargetNotRegularFile);
    case FileWriteResult::Outcome::Failed: break;
  }
  return Fail(Written.Error);
}

bool PosixFileOps::SetNormalAttributes(const std::string& Path) {
  // O_NOFOLLOW: a link planted at Path fails (ELOOP) instead of granting
  // write access to whatever it points to.
  FileDescriptor File(Calls.Open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
  struct stat St;
  if (File.Get() >= 0) {
    if (Calls.Fstat(File.Get(), &St) != 0) return Fail(errno);
    if ((St.st_mode & S_IWUSR) == 0 && Calls.Fchmod(File.Get(), (St.st_mode & 07777) | S_IWUSR) != 0)
      return Fail(errno);
    return true;
  }
  if (errno != EACCES) return Fail(errno);
  // Not readable by its owner: change the bits by name, still without following a link.
  if (Calls.Lstat(Path.c_str(), &St) != 0) return Fail(errno);
  if (S_ISLNK(St.st_mode)) return Fail(ELOOP);
  if (Calls.Fchmodat(AT_FDCWD, Path.c_str(), (St.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW) != 0)
    return Fail(errno);
  return true;
}

bool PosixFileOps::Delete(const std::string& Path) {
  if (Calls.Unlink(Path.c_str()) != 0) return Fail(errno);
  return true;
}

std::optional<std::string> PosixFileOps::ErrorText(int Code) const {
  switch (Code) {
    case ErrorNotRegularFile:
      return std::string("Not a regular file: a pipe, device or socket is never read as a file to copy");
    case ErrorSameFile: return std::string("The file and its working copy are the same file");
    case ErrorTargetNotRegularFile:
      return std::string(
          "Not a regular file: a link, pipe, device or socket has the working copy's name, and is never replaced");
    case ErrorTargetOwnedByAnother:
      return std::string(
          "The working copy's name is another user's file, and that user does not own its folder: run as root, the "
          "copy would stay theirs to change");
    default: break;
  }
  // A number the system has no name for has no text either ("Unknown error").
  if (strerrorname_np(Code) == nullptr) return std::nullopt;
  char Buffer[300];
  return std::string(strerror_r(Code, Buffer, sizeof Buffer));
}
