#include "store_location_posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "registry_access.h"

namespace registry {

namespace {

std::string Env(const char* Name) {
  const char* Value = std::getenv(Name);
  return Value ? Value : "";
}

// Forces a new name in Path's folder to disk, so it survives a crash.
void SyncFolder(const std::string& Path) {
  std::string Folder = std::filesystem::path(Path).parent_path();
  if (Folder.empty()) Folder = ".";
  const int Fd = open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return;
  fsync(Fd);
  close(Fd);
}

// The update locks this process holds, by lock file: flock() locks belong to
// one open of the file, so a second open in the same process would wait for
// the first instead of sharing it.
struct HeldLock {
  int Fd;
  int Count;
};
std::mutex HeldLocksMutex;
std::map<std::pair<uint64_t, uint64_t>, HeldLock> HeldLocks;

}  // namespace

std::string DefaultStorePath() {
  if (std::string Own = Env("OMBRINE_REGISTRY"); !Own.empty()) return Own;
  std::string Data = Env("XDG_DATA_HOME");
  // Relative values are invalid by the base-directory rules and are ignored.
  if (Data.empty() || Data.front() != '/') {
    std::string Home = Env("HOME");
    if (Home.empty())
      if (const passwd* User = getpwuid(getuid()); User && User->pw_dir) Home = User->pw_dir;
    Data = Home + "/.local/share";
  }
  return Data + "/ombrine/registry.db";
}

bool WritableByThisUser(const std::string& Path) { return faccessat(AT_FDCWD, Path.c_str(), W_OK, AT_EACCESS) == 0; }

bool StoreWritable(const std::string& Path) {
  namespace fs = std::filesystem;
  std::error_code Error;
  const fs::path File(Path);
  fs::path Folder = File.parent_path();
  if (Folder.empty()) Folder = ".";
  if (fs::exists(File, Error))
    // The journal files are made beside the store, so its folder must be writable too.
    return WritableByThisUser(File) && WritableByThisUser(Folder);
  // Not made yet: the nearest existing folder decides whether it can be.
  while (!fs::exists(Folder, Error)) {
    if (Folder == Folder.parent_path()) return false;
    Folder = Folder.parent_path();
  }
  return fs::is_directory(Folder, Error) && WritableByThisUser(Folder);
}

std::vector<std::string> StoreFiles(const std::string& Path) {
  return {Path, Path + "-wal", Path + "-shm", Path + ".lock"};
}

void MakeStoreFolder(const std::string& Path) {
  const std::filesystem::path Folder = std::filesystem::path(Path).parent_path();
  std::error_code Error;
  if (!Folder.empty()) std::filesystem::create_directories(Folder, Error);
  if (Error) throw EStoreFailure(StoreText(Path) + "cannot create its folder: " + Error.message());
}

// The file is built whole under a temporary name and then linked to Path,
// which fails when Path exists: so a second creator never sees a store
// without its schema, and never writes a schema into another's store.
void CreateStoreFile(const std::string& Path, const std::function<void(const std::string& Temp)>& Fill) {
  std::string Temp;
  int Fd = -1;
  for (int Try = 0; Fd < 0; ++Try) {
    Temp = Path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(Try);
    Fd = open(Temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (Fd < 0 && (errno != EEXIST || Try == 100))
      throw EStoreFailure(StoreText(Path) + "cannot create it: " + std::strerror(errno));
  }
  close(Fd);
  struct RemoveTemp {
    const std::string& Name;
    ~RemoveTemp() { unlink(Name.c_str()); }
  } Remove{Temp};

  Fill(Temp);
  if (link(Temp.c_str(), Path.c_str()) != 0 && errno != EEXIST)
    throw EStoreFailure(StoreText(Path) + "cannot create it: " + std::strerror(errno));
  SyncFolder(Path);
}

UpdateLock::UpdateLock(const std::string& StorePath) {
  MakeStoreFolder(StorePath);
  const std::string LockPath = StorePath + ".lock";
  // Read access is enough for flock(), so another administrator whose umask
  // left the file read-only for them can still take it.
  const int Fd = open(LockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  struct stat St;
  if (Fd < 0 || fstat(Fd, &St) != 0) {
    const int Code = errno;
    if (Fd >= 0) close(Fd);
    throw EStoreFailure(StoreText(StorePath) + "cannot open its lock file " + LockPath + ": " + std::strerror(Code));
  }
  FDevice = St.st_dev;
  FInode = St.st_ino;

  const std::lock_guard<std::mutex> Guard(HeldLocksMutex);
  if (const auto Held = HeldLocks.find({FDevice, FInode}); Held != HeldLocks.end()) {
    ++Held->second.Count;
    close(Fd);
    return;
  }
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RegistryBusyTimeoutMs);
  while (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    const int Code = errno;
    if (Code == EINTR) continue;
    if (Code == EWOULDBLOCK && std::chrono::steady_clock::now() < Deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    close(Fd);
    if (Code == EWOULDBLOCK)
      throw EStoreFailure(StoreText(StorePath) + "is busy: another update of it has been running for more than " +
                          RegistryBusyTimeoutText);
    throw EStoreFailure(StoreText(StorePath) + "cannot lock " + LockPath + ": " + std::strerror(Code));
  }
  HeldLocks.emplace(std::make_pair(FDevice, FInode), HeldLock{Fd, 1});
}

UpdateLock::~UpdateLock() {
  const std::lock_guard<std::mutex> Guard(HeldLocksMutex);
  const auto Held = HeldLocks.find({FDevice, FInode});
  if (Held == HeldLocks.end() || --Held->second.Count > 0) return;
  close(Held->second.Fd);  // releases the lock
  HeldLocks.erase(Held);
}

}  // namespace registry
