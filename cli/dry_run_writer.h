// A registry writer that writes nothing: it reads the registry and records
// what an update would do (keys it would create, values new, changed or the
// same).
// `diff`, the backup of `apply` and its --json summary run the update itself
// through it, so there is one walk of the file, not two.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "registry_access.h"
#include "registry_writer.h"

namespace cli {

// What an update would do, in the order it would do it.
struct UpdatePlan {
  struct Key {
    std::string Path;  // below HKEY_LOCAL_MACHINE, in the case the registry would keep
    bool Topmost;      // its parent exists already: deleting it undoes the rest
  };
  struct ValueChange {
    std::string KeyPath;             // as Key::Path
    bool KeyCreated;                 // the key itself would be created by the update
    std::string Name;                // as the store would keep it
    std::optional<RegValue> Before;  // absent: the value is new
    std::string After;               // string data the update writes last
    bool IsNew() const { return !Before; }
    bool IsSame() const { return Before && Before->Type == TypeCode(RegType::String) && Before->Data == After; }
    bool IsChanged() const { return Before && !IsSame(); }
  };

  std::vector<Key> CreatedKeys;
  std::vector<ValueChange> Values;  // one per value, however often it is written

  size_t CountNew() const;
  size_t CountChanged() const;
  size_t CountSame() const;
  bool ChangesAnything() const { return !CreatedKeys.empty() || CountNew() + CountChanged() > 0; }

  // A REGEDIT4 file that undoes the update: the previous data of every value
  // it changes, a deletion of every value it adds to an existing key, and a
  // deletion of every topmost key it creates.
  std::string UndoFile() const;

  // Set when the dry run stopped because the registry itself could not be
  // read (a damaged store, a key this user may not read), as opposed to a
  // failure the update would meet: nothing may then be built from the plan.
  bool RegistryUnreadable = false;

  // Lookups used while recording; canonical paths are lower case.
  std::map<std::string, size_t> ValueIndex;        // canonical key path + '\n' + lower name
  std::map<std::string, std::string> CreatedCase;  // canonical path -> path as created
};

class DryRunWriter final : public RegistryWriter {
 public:
  // Reads Registry, never writes it, and records into Plan. MayWrite false
  // makes every key missing and every creation fail, as the real writer does
  // for a user who may not write the registry, so the plan fails where that
  // user's update would; with true, the plan shows what an update by a user
  // who may write it would do. A failure to read the registry is raised as it
  // is, after Plan->RegistryUnreadable is set: never read as a missing key.
  DryRunWriter(std::shared_ptr<RegistryAccess> Registry, std::shared_ptr<UpdatePlan> Plan, bool MayWrite);

  void SetRootKeyLocalMachine() override {}
  void SetLazyWrite(bool) override {}
  bool KeyPresent(const std::string& Path) override;
  void MakeKey(const std::string& Path) override;
  bool OpenOrCreateKey(const std::string& Path) override;
  void PutString(const std::string& Name, const std::string& Value) override;
  void EndKey() override { FOpenKey.reset(); }

 private:
  // The key's path as the registry keeps it; nullopt when it does not exist.
  // One look per key, however often the update reaches it.
  const std::optional<std::string>& Stored(const std::string& Path);
  bool Exists(const std::string& Path);
  // Records the levels of Path that do not exist yet; returns Path in the
  // case the registry would keep.
  std::string Create(const std::string& Path);
  // Runs a read of the registry; its failure marks the plan unreadable.
  template <class Read>
  auto Reading(Read&& Action) -> decltype(Action());

  std::shared_ptr<RegistryAccess> FRegistry;
  std::shared_ptr<UpdatePlan> FPlan;
  bool FMayWrite;
  struct OpenKey {
    std::string Canonical;
    std::string Display;
    bool Created;
  };
  std::optional<OpenKey> FOpenKey;
  std::map<std::string, std::optional<std::string>> FStoredPaths;  // by canonical path
  // The stored values of each existing key the update reaches, by lower-case
  // name: one read per key rather than one per value.
  std::map<std::string, std::map<std::string, RegValue>> FStoredValues;
};

}  // namespace cli
