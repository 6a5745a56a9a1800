#include "store_location_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "setup/registry_access.h"
#include "system/posix/posix_file.h"

namespace registry {

namespace {

std::string Env(const char* Name) {
  const char* Value = std::getenv(Name);
  return Value ? Value : "";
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

using posix::KindOf;

// The files every writer of the store shares; made by whichever writer opens
// the store first after they went missing.
std::vector<std::string> SharedFiles(const std::string& Path) { return {Path + "-wal", Path + "-shm"}; }

// The permission bits of a file that only those who may write the store may
// open: read and write for each class that may write the store, nothing for
// the others.
mode_t WritersOnly(mode_t StoreMode) {
  const mode_t Write = StoreMode & 0222;
  return Write | (Write << 1);
}

// Gives a file beside the store the store's group and Mode, where this user
// may (its owner, or root); a failure leaves the file as it was, and the
// writability check that follows names it.
void FollowTheStore(int Fd, const struct stat& File, const struct stat& Store, mode_t Mode) {
  if (File.st_uid != geteuid() && geteuid() != 0) return;
  if (File.st_gid != Store.st_gid) (void)!fchown(Fd, static_cast<uid_t>(-1), Store.st_gid);
  if ((File.st_mode & 07777) != Mode) (void)!fchmod(Fd, Mode);
}

// Store creators that were killed leave PATH.new-PID-N behind: such a file
// whose creating process is gone belongs to no one and is removed.
void RemoveAbandonedNewStores(const std::string& Path) {
  const std::filesystem::path File(Path);
  std::string Folder = File.parent_path();
  if (Folder.empty()) Folder = ".";
  const std::string Prefix = File.filename().string() + ".new-";
  DIR* D = opendir(Folder.c_str());
  if (!D) return;
  while (const dirent* Entry = readdir(D)) {
    const std::string Name = Entry->d_name;
    if (Name.compare(0, Prefix.size(), Prefix) != 0) continue;
    // PID-N, both decimal.
    const std::string Rest = Name.substr(Prefix.size());
    const auto Dash = Rest.find('-');
    if (Dash == 0 || Dash == std::string::npos || Dash + 1 == Rest.size() ||
        Rest.find_first_not_of("0123456789-") != std::string::npos || Rest.find('-', Dash + 1) != std::string::npos)
      continue;
    const long Pid = std::strtol(Rest.substr(0, Dash).c_str(), nullptr, 10);
    if (Pid <= 0 || Pid == getpid()) continue;
    if (kill(static_cast<pid_t>(Pid), 0) == 0 || errno != ESRCH) continue;
    unlinkat(dirfd(D), Name.c_str(), 0);
  }
  closedir(D);
}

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
    // The journal files are made beside the store, so its folder must be
    // writable too, and the shared ones that are there already.
    return WritableByThisUser(File) && WritableByThisUser(Folder) && !SharedFileNotWritable(Path);
  // Not made yet: the nearest existing folder decides whether it can be.
  while (!fs::exists(Folder, Error)) {
    if (Folder == Folder.parent_path()) return false;
    Folder = Folder.parent_path();
  }
  return fs::is_directory(Folder, Error) && WritableByThisUser(Folder);
}

std::optional<std::string> SharedFileNotWritable(const std::string& Path) {
  for (const std::string& Shared : SharedFiles(Path)) {
    struct stat St;
    if (lstat(Shared.c_str(), &St) == 0 && !WritableByThisUser(Shared)) return Shared;
  }
  return std::nullopt;
}

void ShareWithWriters(const std::string& Path) {
  struct stat Store;
  if (stat(Path.c_str(), &Store) != 0) return;
  for (const std::string& Shared : SharedFiles(Path)) {
    const int Fd = open(Shared.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) continue;
    struct stat St;
    if (fstat(Fd, &St) == 0 && S_ISREG(St.st_mode)) FollowTheStore(Fd, St, Store, Store.st_mode & 0777);
    close(Fd);
  }
  if (const auto Shared = SharedFileNotWritable(Path)) {
    struct stat St {};
    lstat(Shared->c_str(), &St);
    char Mode[8];
    std::snprintf(Mode, sizeof Mode, "%04o", static_cast<unsigned>(St.st_mode & 07777));
    throw EStoreFailure(StoreText(Path) + "cannot be opened for writing: " + *Shared +
                        ", which every writer of the store shares, is not writable for this user (owner " +
                        std::to_string(St.st_uid) + ", group " + std::to_string(St.st_gid) + ", mode " + Mode +
                        "); its owner or an administrator can give it the store's group and mode");
  }
}

void RefuseSpecialStore(const std::string& Path) {
  struct stat St;
  if (stat(Path.c_str(), &St) != 0 || S_ISREG(St.st_mode)) return;
  throw EStoreFailure(StoreText(Path) + "is " + KindOf(St.st_mode) + ", not a regular file; nothing was made or read");
}

void SyncFolder(const std::string& Path) {
  std::string Folder = std::filesystem::path(Path).parent_path();
  if (Folder.empty()) Folder = ".";
  const int Fd = open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return;
  fsync(Fd);
  close(Fd);
}

std::vector<std::string> StoreFiles(const std::string& Path) {
  // SQLite's rollback journal too: a file of that name beside the store is
  // taken for one and deleted when the store is next opened.
  return {Path, Path + "-wal", Path + "-shm", Path + "-journal", Path + ".lock"};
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
  RemoveAbandonedNewStores(Path);
  std::string Temp;
  int Fd = -1;
  for (int Try = 0; Fd < 0; ++Try) {
    Temp = Path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(Try);
    Fd = open(Temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (Fd < 0 && (errno != EEXIST || Try == 100))
      throw EStoreFailure(StoreText(Path) + "cannot create it: " + std::strerror(errno));
  }
  struct RemoveTemp {
    const std::string& Name;
    const int Fd;
    ~RemoveTemp() {
      close(Fd);
      unlink(Name.c_str());
    }
  } Remove{Temp, Fd};

  Fill(Temp);
  // Forced to disk once, whole, before it takes the store's name.
  if (fsync(Fd) != 0) throw EStoreFailure(StoreText(Path) + "cannot create it: " + std::strerror(errno));
  if (link(Temp.c_str(), Path.c_str()) != 0) {
    if (errno != EEXIST) throw EStoreFailure(StoreText(Path) + "cannot create it: " + std::strerror(errno));
  } else {
    // Its write-ahead log, empty, so that the one forced write of the folder
    // below puts both names on disk (see OpenKeepingTheLog). One left there
    // by an earlier store is not touched.
    const int Log = open((Path + "-wal").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (Log >= 0) close(Log);
  }
  SyncFolder(Path);
}

UpdateLock::UpdateLock(const std::string& StorePath) {
  RefuseSpecialStore(StorePath);
  MakeStoreFolder(StorePath);
  const std::string LockPath = StorePath + ".lock";
  const auto Refuse = [&](const std::string& Cause) {
    throw EStoreFailure(StoreText(StorePath) + "cannot open its lock file " + LockPath + ": " + Cause);
  };
  struct stat St;
  // Looked at before it is opened: a device is never opened, and a FIFO
  // never waited on.
  if (lstat(LockPath.c_str(), &St) == 0 && !S_ISREG(St.st_mode))
    Refuse(std::string("it is ") + KindOf(St.st_mode) + ", not a regular file");
  // Opened for writing: flock() needs only read access, so a lock file that
  // those who may only read the store could open would let them hold every
  // update off. It is made, and kept, readable and writable for those who
  // may write the store only.
  struct stat Store;
  const bool StoreExists = stat(StorePath.c_str(), &Store) == 0;
  const mode_t Mode = StoreExists ? WritersOnly(Store.st_mode) : 0600;
  const int Fd = open(LockPath.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, Mode);
  if (Fd < 0) Refuse(std::strerror(errno));
  if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
    const int Code = errno;
    close(Fd);
    Refuse(S_ISREG(St.st_mode) ? std::strerror(Code)
                               : std::string("it is ") + KindOf(St.st_mode) + ", not a regular file");
  }
  if (StoreExists) FollowTheStore(Fd, St, Store, Mode);
  FDevice = St.st_dev;
  FInode = St.st_ino;

  // The table is held only to look and to take, never while waiting: another
  // thread may want another store's lock meanwhile.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RegistryBusyTimeoutMs);
  for (;;) {
    int Code = 0;
    {
      const std::lock_guard<std::mutex> Guard(HeldLocksMutex);
      if (const auto Held = HeldLocks.find({FDevice, FInode}); Held != HeldLocks.end()) {
        ++Held->second.Count;
        close(Fd);
        return;
      }
      if (flock(Fd, LOCK_EX | LOCK_NB) == 0) {
        HeldLocks.emplace(std::make_pair(FDevice, FInode), HeldLock{Fd, 1});
        return;
      }
      Code = errno;
    }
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
}

UpdateLock::~UpdateLock() {
  const std::lock_guard<std::mutex> Guard(HeldLocksMutex);
  const auto Held = HeldLocks.find({FDevice, FInode});
  if (Held == HeldLocks.end() || --Held->second.Count > 0) return;
  close(Held->second.Fd);  // releases the lock
  HeldLocks.erase(Held);
}

}  // namespace registry
