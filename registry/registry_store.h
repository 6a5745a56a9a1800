// The registry off Windows: one SQLite database stands for HKEY_LOCAL_MACHINE.
// Keys form a tree below it; key and value names compare as
// registry::CompareNames compares them (without regard to the case of any
// letter of Windows-1252) and keep the case they were created with. Where the store lives
// and how its file is made and locked is the platform's (store_location_posix.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "setup/registry_access.h"
#include "setup/registry_key_path.h"
#include "statement_cache.h"
#include "store_location_posix.h"

struct sqlite3;
struct sqlite3_stmt;

namespace registry {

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
// A Store is used by one thread at a time (its connection takes no lock of
// its own); several Stores may be open at once, in threads of their own.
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
  // counts as damaged), or is not a store, or is not a regular file (a FIFO,
  // a device or a folder, refused before anything is made or opened); the
  // file is then left as it was. With Write, PATH-wal and PATH-shm get the
  // store's group and mode where this user may change them; one this user
  // still cannot write is named in the failure.
  // Every open checks the whole file (quick_check) before reading or writing.
  static std::unique_ptr<Store> Open(const std::string& Path, Access Mode);

  ~Store();  // commits an open transaction: nothing written is rolled back
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& Path() const { return FPath; }

  static constexpr KeyId Root = 0;  // HKEY_LOCAL_MACHINE itself
  std::optional<KeyId> FindKey(const std::string& Path);
  // The key Name directly below Parent, if there is one.
  std::optional<KeyId> SubKey(KeyId Parent, const std::string& Name);
  // Creates the key and its missing levels; nullopt when the path is refused.
  std::optional<KeyId> CreateKey(const std::string& Path);
  // The key's own name, in the case it was created with (empty for Root).
  std::string KeyName(KeyId Key);
  // Direct children, ordered by name without regard to case.
  std::vector<std::pair<std::string, KeyId>> SubKeys(KeyId Key);
  // Values in the order they were first written; names as stored, data as
  // bytes, unchanged.
  std::vector<RegValue> Values(KeyId Key);
  std::optional<RegValue> GetValue(KeyId Key, const std::string& Name);
  // A later write with other case changes the data, not the stored name. A
  // name over MaxValueNameLength is refused (EStoreFailure), as on Windows.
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
  // Recomputes the folded names of a store of layout 1 (see SchemaVersion).
  void FoldNamesOfVersion1();
  void CountDurableCommit();
  std::optional<KeyId> FindChild(KeyId Parent, const std::string& Name);

  std::string FPath;
  sqlite3* FDb = nullptr;
  std::unique_ptr<StatementCache> FStatements;
  bool FFullSync = false;  // so the first SetSynchronous(true) always sets it
  bool FDurableTransaction = true;
  uint64_t FDurableCommits = 0;
};

}  // namespace registry
