// The registry off Windows: one SQLite database stands for HKEY_LOCAL_MACHINE.
// Keys form a tree below it; key and value names compare without regard to
// ASCII case and keep the case they were created with.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace registry {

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
// Every failure of the database raises ERegistryException naming the store's
// path, the operation and SQLite's own text. A failed write inside a
// transaction leaves the transaction's earlier writes in place.
class Store {
 public:
  enum class Access { Read, Write };

  // Opens the store at Path. With Write, missing folders and a new store
  // (holding the key SOFTWARE) are created. Raises ERegistryException naming
  // Path when the file cannot be opened with that access (Read: also when it
  // does not exist), is damaged, or is not a store; the file is then left as
  // it was. A Write open checks the whole file (quick_check) before any write.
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
  // store's write lock, waiting up to five seconds for another writer.
  // Durable (the default) forces the commit to disk before Commit returns;
  // a transaction begun without it is forced anyway when Commit asks for it.
  // Rollback discards the transaction. Writes outside a transaction commit at
  // once and are forced to disk.
  void Begin(bool Durable = true);
  void Commit(bool Durable = true);
  void Rollback();
  bool InTransaction() const;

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
  [[noreturn]] void Fail(const std::string& What);
  void Initialise(Access Mode);
  void SetSynchronous(bool Full);
  void CountDurableCommit();
  std::optional<KeyId> FindChild(KeyId Parent, const std::string& Name);

  std::string FPath;
  sqlite3* FDb = nullptr;
  std::map<const char*, sqlite3_stmt*> FStatements;  // keyed by the SQL literal
  bool FFullSync = false;                            // so the first SetSynchronous(true) always sets it
  bool FDurableTransaction = true;
  uint64_t FDurableCommits = 0;
};

}  // namespace registry
