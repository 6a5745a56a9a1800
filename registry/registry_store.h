// The registry off Windows: one SQLite database stands for HKEY_LOCAL_MACHINE.
// Keys form a tree below it; key and value names compare without regard to
// ASCII case and keep the case they were created with.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exceptions.h"
#include "statement_cache.h"

struct sqlite3;
struct sqlite3_stmt;

namespace registry {

// Raised by the store itself when its file cannot be opened, read or written
// (damaged, busy, full, not permitted), as opposed to a failure of what an
// update asked of it. The message names the store's path and the cause.
class EStoreFailure : public ERegistryException {
 public:
  using ERegistryException::ERegistryException;
};

// $OMBRINE_REGISTRY when set, else ${XDG_DATA_HOME:-$HOME/.local/share}/ombrine/registry.db.
// The window, the command-line tool and the engine all find the store here.
// Without HOME, the home folder is taken from the user database. Creates
// nothing: Store::Open with Write makes the missing folders.
std::string DefaultStorePath();

constexpr uint32_t REG_SZ = 1;

// The longest key name a path component may have, as on Windows.
constexpr size_t MaxKeyNameLength = 255;
// The deepest a key may lie below HKEY_LOCAL_MACHINE, as on Windows; it also
// bounds every walk of the tree.
constexpr size_t MaxKeyDepth = 512;

// The components of a key path, empty ones skipped; nullopt when the path
// starts with a backslash, has a component over MaxKeyNameLength or lies
// deeper than MaxKeyDepth.
std::optional<std::vector<std::string>> SplitKeyPath(const std::string& Path);

struct Value {
  std::string Name;  // as stored
  uint32_t Type = REG_SZ;
  std::string Data;  // bytes, unchanged
};

using KeyId = int64_t;

// Paths are relative to HKEY_LOCAL_MACHINE and split at backslashes; empty
// components are skipped. A path that starts with a backslash, or has a
// component over 255 characters, names no key (lookups miss, creation fails).
//
// Every failure of the database raises EStoreFailure naming the store's path,
// what failed and the cause in the system's words ("No space left on device",
// "is busy" when another writer held it past the busy timeout, "is damaged").
// A failed write inside a transaction leaves the transaction's earlier writes
// in place.
//
// Beside the store lie PATH-wal and PATH-shm, which its readers and writers
// share. They are kept when the last writer closes, so that a user who may
// read but not write the store (or its folder) can still read it.
class Store {
 public:
  enum class Access { Read, Write };

  // Opens the store at Path. With Write, missing folders and a new store
  // (holding the key SOFTWARE) are created; a new store is made whole under a
  // temporary name and linked into place, so another process creating it at
  // the same moment finds either no store or a complete one. Raises
  // EStoreFailure naming Path when the file cannot be opened with that access
  // (Read: also when it does not exist), is damaged (a file of zero bytes
  // counts as damaged), or is not a store; the file is then left as it was.
  // Every open checks the whole file (quick_check) before reading or writing.
  static std::unique_ptr<Store> Open(const std::string& Path, Access Mode);
  // True when the store at Path can be opened for writing by this user: the
  // file and its folder are writable, or, for a store not made yet, the
  // nearest existing folder is. Says nothing about the content.
  static bool Writable(const std::string& Path);

  ~Store();  // commits an open transaction: nothing written is rolled back
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& Path() const { return FPath; }

  static constexpr KeyId Root = 0;  // HKEY_LOCAL_MACHINE itself
  std::optional<KeyId> FindKey(const std::string& Path);
  // Creates the key and its missing levels; nullopt when the path is refused.
  std::optional<KeyId> CreateKey(const std::string& Path);
  // The key's own name, in the case it was created with (empty for Root).
  std::string KeyName(KeyId Key);
  // Direct children, ordered by name without regard to case.
  std::vector<std::pair<std::string, KeyId>> SubKeys(KeyId Key);
  // Values in the order they were first written.
  std::vector<Value> Values(KeyId Key);
  std::optional<Value> GetValue(KeyId Key, const std::string& Name);
  // A later write with other case changes the data, not the stored name.
  void SetValue(KeyId Key, const std::string& Name, uint32_t Type, const std::string& Data);
  bool DeleteValue(KeyId Key, const std::string& Name);
  // Deletes the key and everything below it; false when it does not exist.
  // The root cannot be deleted.
  bool DeleteKey(const std::string& Path);

  // Writes between Begin and Commit are one transaction. Begin takes the
  // store's write lock, waiting up to five seconds for another writer, and
  // raises EStoreFailure "... is busy ..." when the wait runs out.
  // Durable (the default) forces the commit to disk before Commit returns;
  // a transaction begun without it is forced anyway when Commit asks for it.
  // Rollback discards the transaction. Writes outside a transaction commit at
  // once and are forced to disk.
  void Begin(bool Durable = true);
  void Commit(bool Durable = true);
  void Rollback();
  bool InTransaction() const;

  // The connection's synchronous level as SQLite reports it now (PRAGMA
  // synchronous: 1 NORMAL, 2 FULL). A durable transaction runs at FULL.
  int SyncLevel();

  // How many commits were forced to disk since Open: the benchmark reports it.
  uint64_t DurableCommits() const { return FDurableCommits; }
  // The same count over every store this process opened.
  static uint64_t TotalDurableCommits();

 private:
  Store(std::string Path, sqlite3* Db);
  class Statement;
  class WriteScope;
  friend class WriteScope;

  Statement Prepare(const char* Sql);
  void Exec(const char* Sql, const char* What);
  // Raises EStoreFailure: "cannot <What>" and the cause of the last failure.
  [[noreturn]] void Fail(const std::string& What);
  void Initialise(Access Mode);
  void SetSynchronous(bool Full);
  void CountDurableCommit();
  std::optional<KeyId> FindChild(KeyId Parent, const std::string& Name);

  std::string FPath;
  sqlite3* FDb = nullptr;
  std::unique_ptr<StatementCache> FStatements;
  bool FFullSync = false;  // so the first SetSynchronous(true) always sets it
  bool FDurableTransaction = true;
  uint64_t FDurableCommits = 0;
};

// Makes one update of the store a unit against every other update of it, in
// this process or another: an apply's dry run, its backup and the update
// itself, or an import, hold it from start to end. An advisory lock (flock) on
// PATH.lock beside the store, which readers never take. Taken again in the
// same process for the same store it is shared, so the update's writer may
// take it inside an apply that holds it already.
class UpdateLock {
 public:
  // Makes the store's folder when missing and waits up to the busy timeout;
  // raises EStoreFailure naming the store when the wait runs out ("is busy")
  // or the lock file cannot be made.
  explicit UpdateLock(const std::string& StorePath);
  ~UpdateLock();
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

 private:
  uint64_t FDevice;  // the lock file, which the process-wide table of held locks is keyed by
  uint64_t FInode;
};

// The store at Path and the files that go with it (PATH-wal, PATH-shm,
// PATH.lock): what no command may overwrite.
std::vector<std::string> StoreFiles(const std::string& Path);

}  // namespace registry
