// Where the registry store lives off Windows, and what goes with its file:
// who may write it, the files beside it, the lock an update holds, and how a
// new store file appears. The store itself (registry_store.h) is SQLite code
// over these.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "setup/exceptions.h"

namespace registry {

// Raised by the store itself when its file cannot be opened, read or written
// (damaged, busy, full, not permitted), as opposed to a failure of what an
// update asked of it. The message names the store's path and the cause.
class EStoreFailure : public ERegistryException {
 public:
  using ERegistryException::ERegistryException;
};

// How every message about the store begins: "Registry store PATH: ".
inline std::string StoreText(const std::string& Path) { return "Registry store " + Path + ": "; }

// $OMBRINE_REGISTRY when set, else ${XDG_DATA_HOME:-$HOME/.local/share}/ombrine/registry.db.
// The window, the command-line tool and the engine all find the store here.
// Without HOME, the home folder is taken from the user database. Creates
// nothing: Store::Open with Write makes the missing folders.
std::string DefaultStorePath();

// True when the store at Path can be opened for writing by this user: the
// file and its folder are writable, or, for a store not made yet, the
// nearest existing folder is. Says nothing about the content.
bool StoreWritable(const std::string& Path);

// True when this process may write Path (a file or a folder), asked with the
// ids that decide what open() may do.
bool WritableByThisUser(const std::string& Path);

// Makes the folder the store at Path lies in, with its missing parents;
// raises EStoreFailure "... cannot create its folder: <cause>".
void MakeStoreFolder(const std::string& Path);

// Raises EStoreFailure "... is a FIFO (named pipe), not a regular file ..."
// when something other than a regular file (or a link to one) is at Path: a
// folder, a device, a FIFO or a socket is never opened as the store, and
// nothing is made beside it. Nothing when Path does not exist.
void RefuseSpecialStore(const std::string& Path);

// PATH-wal or PATH-shm when one of them exists and this user may not write
// it: a store whose writers share files this user cannot write cannot be
// written by this user either.
std::optional<std::string> SharedFileNotWritable(const std::string& Path);

// Gives PATH-wal and PATH-shm the store's group and mode, where this user
// may (their owner, or root), so that whoever may write the store may write
// them; then raises EStoreFailure naming the one this user still cannot
// write, its owner, group and mode. For a writer, right after they were made.
void ShareWithWriters(const std::string& Path);

// Forces the names in the folder of Path to disk, so that a file made there
// survives a crash.
void SyncFolder(const std::string& Path);

// The store at Path and the files that go with it (PATH-wal, PATH-shm,
// PATH-journal, PATH.lock), made or not: what no command may write.
std::vector<std::string> StoreFiles(const std::string& Path);

// Makes a new store file at Path whole, or finds that another process has
// just made one: Fill builds it under a temporary name beside Path (it is
// given that name, and needs force nothing to disk: the file is forced once,
// whole, before it is linked), which is then linked to Path unless a file
// appeared there meanwhile, in which case the other file stays. The folder is
// forced to disk, with the name of the store's write-ahead log, which is
// made empty beside a store that this call linked. The temporary name is removed in every case, and so are those of
// earlier creators that were killed (their process is gone). Raises EStoreFailure
// "... cannot create it: <cause>"; Fill's own failure passes through.
void CreateStoreFile(const std::string& Path, const std::function<void(const std::string& Temp)>& Fill);

// Makes one update of the store a unit against every other update of it, in
// this process or another: an apply's dry run, its backup and the update
// itself, or an import, hold it from start to end. An advisory lock (flock) on
// PATH.lock beside the store, which readers never take. Taken again in the
// same process for the same store it is shared, so the update's writer may
// take it inside an apply that holds it already. The lock file is opened
// for writing and has the store's group and, for each class of users, read
// and write where the store has write, nothing else: a user who may only
// read the store cannot open it, so cannot hold updates off.
class UpdateLock {
 public:
  // Refuses a store that is not a regular file (RefuseSpecialStore) before
  // anything is made; makes the store's folder when missing and waits up to
  // the busy timeout; raises EStoreFailure naming the store when the wait
  // runs out ("is busy") or the lock file cannot be made or opened (one that
  // is not a regular file is refused, never opened or waited on).
  explicit UpdateLock(const std::string& StorePath);
  ~UpdateLock();
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

 private:
  uint64_t FDevice;  // the lock file, which the process-wide table of held locks is keyed by
  uint64_t FInode;
};

}  // namespace registry
