#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "exceptions.h"

namespace cli {

namespace {

std::string SystemError(int Code) { return std::strerror(Code); }

// Opens Path for reading, refusing anything but a regular file (a FIFO is
// opened without blocking, then refused).
int OpenRegularFile(const std::string& Path) {
  const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat St;
  if (Fd < 0) {
    const int Code = errno;
    // A socket cannot be opened at all (ENXIO); say what it is instead.
    if (Code == ENXIO && stat(Path.c_str(), &St) == 0 && !S_ISREG(St.st_mode))
      throw Exception("cannot read " + Path + ": not a regular file");
    throw Exception("cannot read " + Path + ": " + SystemError(Code));
  }
  if (fstat(Fd, &St) != 0) {
    const int Code = errno;
    close(Fd);
    throw Exception("cannot read " + Path + ": " + SystemError(Code));
  }
  if (!S_ISREG(St.st_mode)) {
    close(Fd);
    if (S_ISDIR(St.st_mode))
      throw Exception("cannot read " + Path + ": " + SystemError(EISDIR) + ", not a regular file");
    throw Exception("cannot read " + Path + ": not a regular file");
  }
  return Fd;
}

std::string DirectoryOf(const std::string& Path) {
  const auto Slash = Path.find_last_of('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

const char* KindOf(mode_t Mode) {
  if (S_ISLNK(Mode)) return "a symbolic link";
  if (S_ISDIR(Mode)) return "a folder";
  if (S_ISFIFO(Mode)) return "a FIFO (named pipe)";
  if (S_ISSOCK(Mode)) return "a socket";
  if (S_ISCHR(Mode)) return "a character device";
  if (S_ISBLK(Mode)) return "a block device";
  return "a special file";
}

// A written file only ever replaces a regular file: renamed over a device, a
// pipe, a socket, a folder or a link, it would put a plain file where the
// system, or whoever made that name, expects that thing (run as root,
// /dev/null itself).
void RefuseSpecialTarget(const std::string& Path) {
  struct stat St;
  if (lstat(Path.c_str(), &St) == 0 && !S_ISREG(St.st_mode))
    throw Exception("will not write " + Path + ": it is " + KindOf(St.st_mode) +
                    ", not a regular file; nothing was written");
}

}  // namespace

// The open dialog of the window lets only existing files be chosen; the
// tool says the same plainly instead of reading a missing file as empty.
void RequireRegularFile(const std::string& Path) { close(OpenRegularFile(Path)); }

std::string ReadWholeFile(const std::string& Path, size_t MaxBytes, const std::string& What) {
  const int Fd = OpenRegularFile(Path);
  const auto TooLarge = [&] {
    close(Fd);
    throw Exception("cannot read " + Path + ": it is larger than " + std::to_string(MaxBytes >> 20) + " MiB (" +
                    std::to_string(MaxBytes) + " bytes), the most " + What + " may hold");
  };
  struct stat St;
  if (fstat(Fd, &St) == 0 && static_cast<uint64_t>(St.st_size) > MaxBytes) TooLarge();
  std::string Bytes;
  char Buf[65536];
  for (;;) {
    const ssize_t N = read(Fd, Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      const int Code = errno;
      close(Fd);
      throw Exception("cannot read " + Path + ": " + SystemError(Code));
    }
    if (N == 0) break;
    if (Bytes.size() + static_cast<size_t>(N) > MaxBytes) TooLarge();
    Bytes.append(Buf, static_cast<size_t>(N));
  }
  close(Fd);
  return Bytes;
}

void RefuseOverwriting(const std::string& Target, const std::vector<std::string>& Needed) {
  struct stat T;
  if (stat(Target.c_str(), &T) != 0) return;
  for (const std::string& Path : Needed) {
    struct stat N;
    if (stat(Path.c_str(), &N) == 0 && N.st_dev == T.st_dev && N.st_ino == T.st_ino)
      throw Exception("will not write " + Target + ": it is " + Path + ", which this command reads");
  }
}

// The folder is forced to disk after the rename, so the new name survives a crash.
void WriteFileDurably(const std::string& Path, const std::string& Bytes) {
  RefuseSpecialTarget(Path);
  std::string Temp = Path + ".tmp-XXXXXX";
  const int Fd = mkstemp(Temp.data());
  if (Fd < 0) throw Exception("cannot write " + Path + ": " + SystemError(errno));
  const auto Fail = [&](int Code) {
    close(Fd);
    unlink(Temp.c_str());
    throw Exception("cannot write " + Path + ": " + SystemError(Code));
  };
  const mode_t Mask = umask(0);
  umask(Mask);
  if (fchmod(Fd, 0666 & ~Mask) != 0) Fail(errno);
  size_t Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t N = write(Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) Fail(errno);
    Done += static_cast<size_t>(N);
  }
  if (fsync(Fd) != 0) Fail(errno);
  if (close(Fd) != 0) {
    const int Code = errno;
    unlink(Temp.c_str());
    throw Exception("cannot write " + Path + ": " + SystemError(Code));
  }
  try {
    RefuseSpecialTarget(Path);
  } catch (...) {
    unlink(Temp.c_str());
    throw;
  }
  if (rename(Temp.c_str(), Path.c_str()) != 0) {
    const int Code = errno;
    unlink(Temp.c_str());
    throw Exception("cannot write " + Path + ": " + SystemError(Code));
  }
  const int Dir = open(DirectoryOf(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Dir >= 0) {
    const bool Synced = fsync(Dir) == 0;
    close(Dir);
    if (!Synced) throw Exception("cannot write " + Path + ": " + SystemError(errno));
  }
}

void UseBinaryStandardStreams() {
  // POSIX streams carry bytes as they are.
}

std::vector<std::string> ProgramArguments(int Argc, char** Argv) {
  return std::vector<std::string>(Argv + 1, Argv + Argc);
}

// Names and data are bytes here, as the arguments are.
std::string RegistryText(const std::string& Argument) { return Argument; }

}  // namespace cli
