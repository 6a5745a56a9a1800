// Direct access to the machine's registry below HKEY_LOCAL_MACHINE, for the
// command-line tool's registry commands (query, export, import, and the dry
// run of an update). The window's update goes through RegistryWriter instead.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "registry_value.h"

// How long an update of the registry waits for another update of it before
// it reports the registry busy, in milliseconds and in words.
inline constexpr int RegistryBusyTimeoutMs = 5000;
inline constexpr const char* RegistryBusyTimeoutText = "5 seconds";

// Text in this contract is UTF-8: key paths, value names, and the data of the
// string types (RegValue, registry_value.h).
// Paths are relative to HKEY_LOCAL_MACHINE, components separated by "\".
// Every failure other than "not there" raises ERegistryException naming the
// key and the system's reason; a failed call leaves the registry as it was,
// unless it says otherwise.
class RegistryAccess {
 public:
  virtual ~RegistryAccess() = default;

  // The key's path in the case the registry keeps it; nullopt when the key
  // does not exist (or the path names none).
  virtual std::optional<std::string> StoredPath(const std::string& Path) = 0;
  // The names, as the registry keeps them, of the leading levels of Path that
  // exist: one per component when the key exists, fewer when a level is
  // missing (none when the first is). One walk down the path, however deep.
  virtual std::vector<std::string> StoredLevels(const std::string& Path) = 0;
  // Names of the keys directly below Path, in the registry's order of names
  // (registry::CompareNames). Raises when Path does not exist.
  virtual std::vector<std::string> SubKeys(const std::string& Path) = 0;
  // The key's values in the registry's own order. Raises when Path does not exist.
  virtual std::vector<RegValue> Values(const std::string& Path) = 0;
  virtual std::optional<RegValue> GetValue(const std::string& Path, const std::string& Name) = 0;

  // Creates the key and its missing levels.
  virtual void CreateKey(const std::string& Path) = 0;
  // Writes the value into an existing key: a string type's Utf16Le bytes
  // when it has them, which a registry that keeps no such bytes (the store
  // off Windows) refuses before it writes anything.
  virtual void SetValue(const std::string& Path, const RegValue& Value) = 0;
  // False when the key or the value was not there.
  virtual bool DeleteValue(const std::string& Path, const std::string& Name) = 0;
  // Deletes the key and everything below it; false when it was not there.
  virtual bool DeleteTree(const std::string& Path) = 0;

  // Writes between Begin and Commit are one transaction where the registry
  // has them (Transactional()); elsewhere each write stands alone and
  // Rollback cannot undo them.
  virtual bool Transactional() const = 0;
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
};
