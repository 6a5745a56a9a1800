#include "fileops_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int Fd) : FFd(Fd) {}
  ~FileDescriptor() { Close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return FFd; }
  // Closes now; false (errno set) when the close reported a failed write.
  bool Close() {
    if (FFd < 0) return true;
    const int Result = close(FFd);
    FFd = -1;
    return Result == 0;
  }

 private:
  int FFd;
};

// Removes the temporary copy unless it was renamed into place.
class TemporaryName {
 public:
  ~TemporaryName() {
    if (!FPath.empty()) unlink(FPath.c_str());
  }
  void Set(std::string Path) { FPath = std::move(Path); }
  const std::string& Path() const { return FPath; }
  void Release() { FPath.clear(); }

 private:
  std::string FPath;
};

std::string DirectoryOf(const std::string& Path) {
  const auto Slash = Path.rfind('/');
  return Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
}

std::string RandomSuffix() {
  static thread_local std::mt19937_64 Random{std::random_device{}()};
  static const char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string Suffix(10, ' ');
  for (char& C : Suffix) C = Letters[Random() % (sizeof Letters - 1)];
  return Suffix;
}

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

bool WriteAll(int Fd, const char* Data, size_t Size) {
  while (Size > 0) {
    const ssize_t N = write(Fd, Data, Size);
    if (N < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    Data += N;
    Size -= static_cast<size_t>(N);
  }
  return true;
}

bool CopyContent(int From, int To) {
  std::vector<char> Buffer(1 << 16);
  for (;;) {
    const ssize_t N = read(From, Buffer.data(), Buffer.size());
    if (N == 0) return true;
    if (N < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!WriteAll(To, Buffer.data(), static_cast<size_t>(N))) return false;
  }
}

// The error for a name that is not a regular file, 0 for a regular file. The
// copy replaces only a regular file: renamed over a link, a pipe, a device or
// a socket, it would put a plain file where whoever made that name expects
// that thing.
int RefusedTarget(const struct stat& St) {
  if (S_ISREG(St.st_mode)) return 0;
  return S_ISDIR(St.st_mode) ? EISDIR : PosixFileOps::ErrorTargetNotRegularFile;
}

// Moves From to To in one step; with NoReplace an existing To is kept (EEXIST).
bool Publish(const std::string& From, const std::string& To, bool NoReplace) {
  if (!NoReplace) return rename(From.c_str(), To.c_str()) == 0;
  if (renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link fails just as well on an existing name.
  if (link(From.c_str(), To.c_str()) != 0) return false;
  unlink(From.c_str());
  return true;
}

}  // namespace

bool PosixFileOps::Fail(int Code) {
  FLastError = Code;
  return false;
}

bool PosixFileOps::Copy(const std::string& From, const std::string& To, bool FailIfExists) {
  // Non-blocking, so that a pipe or a device named as the source never waits
  // for a peer; it is refused below without being read.
  FileDescriptor Source(open(From.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (Source.Get() < 0) {
    const int Code = errno;
    // A socket cannot be opened at all (ENXIO, "No such device or address"):
    // say that it is no file to copy rather than pass on that puzzling text.
    struct stat St;
    if (Code == ENXIO && stat(From.c_str(), &St) == 0 && !S_ISREG(St.st_mode)) return Fail(ErrorNotRegularFile);
    return Fail(Code);
  }
  struct stat SourceStat;
  if (fstat(Source.Get(), &SourceStat) != 0) return Fail(errno);
  if (S_ISDIR(SourceStat.st_mode)) return Fail(EISDIR);
  if (!S_ISREG(SourceStat.st_mode)) return Fail(ErrorNotRegularFile);

  struct stat Existing;
  if (lstat(To.c_str(), &Existing) == 0) {
    if (FailIfExists) return Fail(EEXIST);
    if (const int Refusal = RefusedTarget(Existing)) return Fail(Refusal);
    // Replacing the source by its own copy would lose it once the copy is deleted.
    if (Existing.st_dev == SourceStat.st_dev && Existing.st_ino == SourceStat.st_ino) return Fail(ErrorSameFile);
    if (!MayWrite(Existing)) return Fail(EACCES);
  } else if (errno != ENOENT) {
    return Fail(errno);
  }

  // The folder may be shared: a new name, created exclusively, is the only
  // file this writes into; no one else's link or file at To is ever opened.
  TemporaryName Temp;
  int Fd = -1;
  for (int Attempt = 0; Fd < 0; ++Attempt) {
    const std::string Name = DirectoryOf(To) + ".~copy-" + RandomSuffix() + ".tmp";
    Fd = open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (Fd >= 0)
      Temp.Set(Name);
    else if (errno != EEXIST || Attempt == 100)
      return Fail(errno);
  }
  FileDescriptor Target(Fd);
  if (!CopyContent(Source.Get(), Target.Get())) return Fail(errno);
  if (fchmod(Target.Get(), (SourceStat.st_mode & 0777) | S_IWUSR) != 0) return Fail(errno);
  if (!Target.Close()) return Fail(errno);
  // Once more right before the rename: something may have taken the name meanwhile.
  if (lstat(To.c_str(), &Existing) == 0)
    if (const int Refusal = RefusedTarget(Existing)) return Fail(Refusal);
  if (!Publish(Temp.Path(), To, FailIfExists)) return Fail(errno);
  Temp.Release();
  return true;
}

bool PosixFileOps::SetNormalAttributes(const std::string& Path) {
  // O_NOFOLLOW: a link planted at Path fails (ELOOP) instead of granting
  // write access to whatever it points to.
  FileDescriptor File(open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat St;
  if (File.Get() >= 0) {
    if (fstat(File.Get(), &St) != 0) return Fail(errno);
    if ((St.st_mode & S_IWUSR) == 0 && fchmod(File.Get(), (St.st_mode & 07777) | S_IWUSR) != 0) return Fail(errno);
    return true;
  }
  if (errno != EACCES) return Fail(errno);
  // Not readable by its owner: change the bits by name, still without following a link.
  if (lstat(Path.c_str(), &St) != 0) return Fail(errno);
  if (S_ISLNK(St.st_mode)) return Fail(ELOOP);
  if (fchmodat(AT_FDCWD, Path.c_str(), (St.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW) != 0) return Fail(errno);
  return true;
}

bool PosixFileOps::Delete(const std::string& Path) {
  if (unlink(Path.c_str()) != 0) return Fail(errno);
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
    default: break;
  }
  // A number the system has no name for has no text either ("Unknown error").
  if (strerrorname_np(Code) == nullptr) return std::nullopt;
  char Buffer[300];
  return std::string(strerror_r(Code, Buffer, sizeof Buffer));
}
