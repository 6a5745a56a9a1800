#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine_system.h"
#include "registry/registry_store.h"
#include "registry/sqlite_registry_access.h"

std::unique_ptr<RegistryAccess> OpenEngineSettings() {
  return NewSqliteRegistryAccess(registry::DefaultStorePath(), registry::Store::Access::Read);
}

std::string EngineSettingsPlace() { return "Registry store: " + registry::DefaultStorePath(); }

FileState LookAtFile(const std::string& Path, std::string& Reason) {
  struct stat St;
  if (::stat(Path.c_str(), &St) != 0) {
    const int Error = errno;
    Reason = std::strerror(Error);
    return Error == ENOENT || Error == ENOTDIR ? FileState::Missing : FileState::Unreadable;
  }
  if (!S_ISREG(St.st_mode)) return FileState::NotRegular;
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (Fd < 0) {
    Reason = std::strerror(errno);
    return FileState::Unreadable;
  }
  ::close(Fd);
  return FileState::Readable;
}

bool IsFolder(const std::string& Path) {
  struct stat St;
  return ::stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}
