#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "ansi_text.h"
#include "exceptions.h"
#include "file_write.h"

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

// The write policy of every writer (file_write.h): a new file beside Path,
// a second look at Path, one move over it.
void WriteFileDurably(const std::string& Path, const std::string& Bytes) {
  const auto System = NewFileWriteSystem();
  const FileWriteResult Written = WriteReplacing(*System, Path, false, [&](FileWriteSystem& Into) {
    return Into.Write(Bytes.data(), Bytes.size()) ? 0 : Into.LastError();
  });
  switch (Written.What) {
    case FileWriteResult::Outcome::Written: return;
    case FileWriteResult::Outcome::NotRegular:
      throw Exception("will not write " + Path + ": it is " + Written.Found.Description +
                      ", not a regular file; nothing was written");
    case FileWriteResult::Outcome::Exists:  // only asked for with FailIfExists
    case FileWriteResult::Outcome::Failed: break;
  }
  throw Exception("cannot write " + Path + ": " + SystemError(Written.Error));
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

}  // namespace cli
