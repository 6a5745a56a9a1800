#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "setup/ansi_text.h"
#include "setup/exceptions.h"
#include "system/posix/posix_file.h"

namespace host {

namespace {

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

}  // namespace

std::string SystemError(int Code) { return std::strerror(Code); }

// The open dialog of the window lets only existing files be chosen; the
// tool says the same plainly instead of reading a missing file as empty.
void RequireRegularFile(const std::string& Path) { const posix::FileDescriptor Checked(OpenRegularFile(Path)); }

std::string ReadWholeFile(const std::string& Path, size_t MaxBytes, const std::string& What) {
  const posix::FileDescriptor Fd(OpenRegularFile(Path));
  const auto TooLarge = [&] {
    throw Exception("cannot read " + Path + ": it is larger than " + std::to_string(MaxBytes >> 20) + " MiB (" +
                    std::to_string(MaxBytes) + " bytes), the most " + What + " may hold");
  };
  struct stat St;
  if (fstat(Fd.Get(), &St) == 0 && static_cast<uint64_t>(St.st_size) > MaxBytes) TooLarge();
  std::string Bytes;
  char Buf[65536];
  for (;;) {
    const ssize_t N = read(Fd.Get(), Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      const int Code = errno;
      throw Exception("cannot read " + Path + ": " + SystemError(Code));
    }
    if (N == 0) break;
    if (Bytes.size() + static_cast<size_t>(N) > MaxBytes) TooLarge();
    Bytes.append(Buf, static_cast<size_t>(N));
  }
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

void UseBinaryStandardStreams() {
  // POSIX streams carry bytes as they are.
}

std::vector<std::string> ProgramArguments(int Argc, char** Argv) {
  return std::vector<std::string>(Argv + 1, Argv + Argc);
}

// The arguments name keys in the ANSI code page here, as the store keeps
// them; the registry access takes UTF-8.
std::string RegistryText(const std::string& Argument) { return Utf8FromAnsi(Argument); }

}  // namespace host
