#include "platform/undo_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "registry/store_location_posix.h"
#include "setup/exceptions.h"
#include "system/posix/posix_file.h"

namespace host {

namespace {

[[noreturn]] void Refuse(const std::string& Path, const std::string& Reason) {
  throw Exception("undo history " + Path + ": " + Reason);
}

const std::string NotOpen = "this user may not read and write it: ";

std::string ModeText(mode_t Mode) {
  char Text[8];
  std::snprintf(Text, sizeof Text, "%04o", static_cast<unsigned>(Mode & 07777));
  return Text;
}

bool InGroup(uid_t User, gid_t Group) {
  const long Size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> Buffer(Size > 0 ? static_cast<size_t>(Size) : 16384);
  passwd Entry{};
  passwd* Found = nullptr;
  if (getpwuid_r(User, &Entry, Buffer.data(), Buffer.size(), &Found) != 0 || !Found) return false;
  if (Found->pw_gid == Group) return true;
  int Count = 64;
  std::vector<gid_t> Groups(static_cast<size_t>(Count));
  while (getgrouplist(Found->pw_name, Found->pw_gid, Groups.data(), &Count) < 0)
    Groups.resize(static_cast<size_t>(Count));
  for (int I = 0; I < Count; ++I)
    if (Groups[static_cast<size_t>(I)] == Group) return true;
  return false;
}

// Who may write the store, as its file says; a store not made yet is made
// by this user, who alone (with root) writes it then.
struct StoreWriters {
  bool Exists = false;
  struct stat Store {};

  bool MayWrite(uid_t User) const {
    if (User == 0) return true;
    if (!Exists) return User == geteuid();
    const mode_t Mode = Store.st_mode;
    return User == Store.st_uid || ((Mode & S_IWGRP) && InGroup(User, Store.st_gid)) || (Mode & S_IWOTH);
  }
  // The folder's mode: read, write and search for each class of users that
  // may write the store, nothing for the others; files made in it take its
  // group (set-group-ID), so every writer of the store can read them.
  mode_t FolderMode() const {
    if (!Exists) return 0700;
    const mode_t Write = Store.st_mode & 0222;
    const mode_t Mode = Write | (Write << 1) | (Write >> 1);
    return Mode | ((Mode & 0070) ? S_ISGID : 0);
  }
};

StoreWriters WritersOf(const std::string& StorePath) {
  StoreWriters W;
  W.Exists = stat(StorePath.c_str(), &W.Store) == 0;
  return W;
}

}  // namespace

std::string UndoFolderPath() { return registry::DefaultStorePath() + ".undo"; }

bool TrustUndoFolder(const std::string& Path, bool Make) {
  const std::string StorePath = registry::DefaultStorePath();
  const StoreWriters Writers = WritersOf(StorePath);
  struct stat St;
  if (lstat(Path.c_str(), &St) != 0) {
    if (errno != ENOENT) Refuse(Path, std::strerror(errno));
    if (!Make) return false;
    registry::MakeStoreFolder(StorePath);
    // Made with no rights for anyone but its owner, then opened to the
    // store's writers: never wider than the store, not even for a moment.
    if (mkdir(Path.c_str(), 0700) != 0 && errno != EEXIST)
      Refuse(Path, "cannot create it: " + std::string(std::strerror(errno)));
  }
  // Opened without following a link: what is checked is what is used.
  const posix::FileDescriptor Folder(open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (Folder.Get() < 0) {
    const int Code = errno;
    if (lstat(Path.c_str(), &St) == 0 && !S_ISDIR(St.st_mode))
      Refuse(Path, std::string("it is ") + (S_ISREG(St.st_mode) ? "a file" : posix::KindOf(St.st_mode)) +
                       ", not a folder; nothing was written");
    Refuse(Path, (Code == EACCES ? NotOpen : std::string()) + std::strerror(Code));
  }
  if (fstat(Folder.Get(), &St) != 0) Refuse(Path, std::strerror(errno));
  if (!Writers.MayWrite(St.st_uid))
    Refuse(Path, "it is owned by user " + std::to_string(St.st_uid) + ", who may not write the registry store " +
                     StorePath + "; it is not used");
  // Read, write and search only where the store has write, for the same
  // classes; a group's bits only for the store's own group.
  const mode_t Wanted = Writers.FolderMode();
  const mode_t Extra = St.st_mode & 0777 & ~(Wanted & 0777);
  const bool OtherGroup = (St.st_mode & 0070) && Writers.Exists && St.st_gid != Writers.Store.st_gid;
  if (Extra || OtherGroup)
    Refuse(Path, "its mode " + ModeText(St.st_mode) + " (group " + std::to_string(St.st_gid) +
                     ") lets in others than the registry store's writers (the store " + StorePath + ": mode " +
                     ModeText(Writers.Store.st_mode) + ", group " + std::to_string(Writers.Store.st_gid) +
                     "); it is not used");
  // Narrower than the store's writers (as made, or the store has since
  // opened to a group): its owner opens it to them.
  if (St.st_uid == geteuid()) {
    if (Writers.Exists && St.st_gid != Writers.Store.st_gid && (Wanted & 0070))
      (void)!fchown(Folder.Get(), static_cast<uid_t>(-1), Writers.Store.st_gid);
    if ((St.st_mode & 07777) != Wanted) (void)!fchmod(Folder.Get(), Wanted);
  }
  if (Make && faccessat(AT_FDCWD, Path.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) != 0)
    Refuse(Path, NotOpen + std::strerror(errno));
  return true;
}

std::vector<std::string> FileNamesIn(const std::string& Folder) {
  std::vector<std::string> Names;
  DIR* D = opendir(Folder.c_str());
  if (!D) throw Exception("cannot read the folder " + Folder + ": " + std::strerror(errno));
  while (const dirent* Entry = readdir(D)) {
    struct stat St;
    if (fstatat(dirfd(D), Entry->d_name, &St, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(St.st_mode))
      Names.emplace_back(Entry->d_name);
  }
  closedir(D);
  return Names;
}

bool RemoveFile(const std::string& Path) { return unlink(Path.c_str()) == 0; }

}  // namespace host
