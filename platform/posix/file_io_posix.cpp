#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/posix/file_ops_posix.h"
#include "platform/posix/posix_calls.h"
#include "setup/ansi_text.h"
#include "setup/exceptions.h"
#include "system/posix/posix_file.h"

namespace host {

using posix::Calls;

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

std::optional<FileIdentity> IdentityOf(const std::string& Path) {
  struct stat St;
  if (Calls.Stat(Path.c_str(), &St) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(St.st_dev), 0, static_cast<uint64_t>(St.st_ino)};
}

std::string SystemName(const std::string& Path) { return Path; }

const char* FolderSeparators() { return "/"; }

// The kernel compares names byte for byte.
bool SameEntryName(const std::string& A, const std::string& B) { return A == B; }

namespace {

// The log's calls: a descriptor in append mode, locked with flock(), which
// every appender takes and readers never need.
class PosixAppendSystem final : public FileAppendSystem {
 public:
  explicit PosixAppendSystem(int Fd) : FFd(Fd) {}
  ~PosixAppendSystem() override { Calls.Close(FFd); }
  PosixAppendSystem(const PosixAppendSystem&) = delete;
  PosixAppendSystem& operator=(const PosixAppendSystem&) = delete;

  bool TryLock(bool& Taken) override {
    Taken = Calls.Flock(FFd, LOCK_EX | LOCK_NB) == 0;
    return Taken || errno == EWOULDBLOCK || errno == EINTR || Fail(errno);
  }
  void Unlock() override { Calls.Flock(FFd, LOCK_UN); }
  bool Size(uint64_t& Bytes) override {
    struct stat St;
    if (Calls.Fstat(FFd, &St) != 0) return Fail(errno);
    Bytes = static_cast<uint64_t>(St.st_size);
    return true;
  }
  bool ByteAt(uint64_t Offset, char& Byte) override {
    for (;;) {
      const ssize_t N = Calls.Pread(FFd, &Byte, 1, static_cast<off_t>(Offset));
      if (N == 1) return true;
      if (N < 0 && errno == EINTR) continue;
      return Fail(N < 0 ? errno : EIO);
    }
  }
  bool Append(const char* Data, size_t Size) override {
    const int Error = WriteWhole(FFd, Data, Size);
    return Error == 0 || Fail(Error);
  }
  bool Flush() override { return Calls.Fsync(FFd) == 0 || Fail(errno); }
  bool CutBack(uint64_t Bytes) override { return Calls.Ftruncate(FFd, static_cast<off_t>(Bytes)) == 0 || Fail(errno); }
  int LastError() const override { return FLastError; }

 private:
  bool Fail(int Code) {
    FLastError = Code;
    return false;
  }
  int FFd;
  int FLastError = 0;
};

}  // namespace

std::unique_ptr<FileAppendSystem> OpenAppendSystem(const std::string& Path, std::string& Refusal, int& Error) {
  // Looked at before it is opened: a device is never opened, a FIFO never
  // waited on, a link never followed.
  struct stat St;
  if (Calls.Lstat(Path.c_str(), &St) == 0 && !S_ISREG(St.st_mode)) {
    Refusal = std::string("it is ") + posix::KindOf(St.st_mode) + ", not a regular file";
    return nullptr;
  }
  const int Fd = Calls.Open(Path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (Fd < 0) {
    Error = errno;
    return nullptr;
  }
  auto System = std::make_unique<PosixAppendSystem>(Fd);
  if (Calls.Fstat(Fd, &St) != 0) {
    Error = errno;
    return nullptr;
  }
  if (!S_ISREG(St.st_mode)) {
    Refusal = std::string("it is ") + posix::KindOf(St.st_mode) + ", not a regular file";
  } else if (St.st_nlink > 1) {
    // Another name would change with it; the write policy replaces only the one name.
    Refusal = "it is a file of " + std::to_string(St.st_nlink) + " names (hard links), and a line added to it " +
              "would change them all";
  } else if (const auto Foreign = ForeignOwner(Path, St)) {
    Refusal = *Foreign;
  }
  return Refusal.empty() ? std::move(System) : nullptr;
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
