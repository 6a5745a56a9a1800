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

struct sqlite3;

namespace registry {

// $OMBRINE_REGISTRY when set, else ${XDG_DATA_HOME:-$HOME/.local/share}/ombrine/registry.db.
// The window, the command-line tool and the engine all find the store here.
std::string DefaultStorePath();

constexpr uint32_t REG_SZ = 1;

struct Value {
  std::string Name;  // as stored
  uint32_t Type = REG_SZ;
  std::string Data;  // bytes, unchanged
};

using KeyId = int64_t;

// Paths are relative to HKEY_LOCAL_MACHINE and split at backslashes; empty
// components are skipped. A path that starts with a backslash, or has a
// component over 255 characters, names no key (lookups miss, creation fails).
class Store {
 public:
  enum class Access { Read, Write };

  // Opens the store at Path. With Write, missing folders and a new store
  // (holding the key SOFTWARE) are created. Raises ERegistryException naming
  // Path when the file cannot be opened with that access, is damaged, or is
  // not a store; the file is then left as it was.
  static std::unique_ptr<Store> Open(const std::string& Path, Access Mode);
  // True when the store at Path can be opened for writing by this user.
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
  bool DeleteKey(const std::string& Path);

  // Writes between Begin and Commit are one transaction. Commit(true) forces it
  // to disk before it returns. Rollback discards it.
  void Begin();
  void Commit(bool Durable);
  void Rollback();
  bool InTransaction() const;

  // How many commits were forced to disk since Open: the benchmark reports it.
  uint64_t DurableCommits() const { return FDurableCommits; }

 private:
  Store(std::string Path, sqlite3* Db);
  std::string FPath;
  sqlite3* FDb = nullptr;
  uint64_t FDurableCommits = 0;
};

}  // namespace registry
