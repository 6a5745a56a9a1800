// The INI reader's file access off Windows: a regular file's bytes and identity.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/ini_file.h"
#include "system/posix/posix_file.h"

namespace ini {

namespace {

using posix::FileDescriptor;

FileIdentity IdentityOf(const struct stat& St) {
  FileIdentity Id;
  Id.Volume = static_cast<uint64_t>(St.st_dev);
  Id.Index = static_cast<uint64_t>(St.st_ino);
  Id.Size = static_cast<uint64_t>(St.st_size);
  Id.Modified = static_cast<int64_t>(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
  return Id;
}

}  // namespace

FileRead ReadRegularFile(const std::string& FileName, uint64_t Limit, std::string& Bytes, FileIdentity& Identity) {
  // Non-blocking, so that opening a pipe or a device never waits for a peer.
  const FileDescriptor Fd(open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (Fd.Get() < 0) return FileRead::NotRead;
  struct stat St;
  if (fstat(Fd.Get(), &St) != 0 || !S_ISREG(St.st_mode)) return FileRead::NotRead;
  if (static_cast<uint64_t>(St.st_size) > Limit) return FileRead::TooLarge;
  Bytes.assign(static_cast<size_t>(St.st_size) + 1, '\0');
  size_t Used = 0;
  for (;;) {
    if (Used == Bytes.size()) {
      // The file grew since fstat; keep reading, within the limit.
      if (Used > Limit) return FileRead::TooLarge;
      Bytes.resize(static_cast<size_t>(std::min<uint64_t>(Bytes.size() * 2, Limit + 1)));
    }
    const ssize_t N = read(Fd.Get(), Bytes.data() + Used, Bytes.size() - Used);
    if (N == 0) break;
    if (N < 0) {
      if (errno == EINTR) continue;
      return FileRead::NotRead;
    }
    Used += static_cast<size_t>(N);
  }
  if (Used > Limit) return FileRead::TooLarge;
  Bytes.resize(Used);
  Identity = IdentityOf(St);
  return FileRead::Read;
}

std::optional<FileIdentity> RegularFileIdentity(const std::string& FileName) {
  struct stat St;
  if (stat(FileName.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) return std::nullopt;
  return IdentityOf(St);
}

}  // namespace ini
