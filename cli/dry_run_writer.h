// A registry writer that writes nothing: it reads the store and records what
// an update would do (keys it would create, values new, changed or the same).
// `diff`, the backup of `apply` and its --json summary run the update itself
// through it, so there is one walk of the file, not two.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "registry_store.h"
#include "registry_writer.h"

namespace cli {

// What an update would do, in the order it would do it.
struct UpdatePlan {
  struct Key {
    std::string Path;  // below HKEY_LOCAL_MACHINE, in the case the store would keep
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

  // Set when the dry run stopped because the store itself could not be read
  // (damaged, not a store, not readable), as opposed to a failure the update
  // would meet: nothing may then be built from the plan.
  bool StoreUnreadable = false;

  // Lookups used while recording; canonical paths are lower case.
  std::map<std::string, size_t> ValueIndex;        // canonical key path + '\n' + lower name
  std::map<std::string, std::string> CreatedCase;  // canonical path -> path as created
};

class DryRunWriter final : public RegistryWriter {
 public:
  // Reads the store at StorePath (a store not made yet reads as a new one,
  // holding only SOFTWARE) and records into Plan. With ForThisUser, a store
  // this user cannot write has no keys, as for the real writer, so the plan
  // fails where this user's update would; without, the plan shows what an
  // update by a user who may write the store would do. A failure of the store
  // itself is raised as it is (registry::EStoreFailure).
  DryRunWriter(std::string StorePath, std::shared_ptr<UpdatePlan> Plan, bool ForThisUser);
  ~DryRunWriter() override;

  void SetRootKeyLocalMachine() override {}
  void SetLazyWrite(bool) override {}
  bool KeyPresent(const std::string& Path) override;
  void MakeKey(const std::string& Path) override;
  bool OpenOrCreateKey(const std::string& Path) override;
  void PutString(const std::string& Name, const std::string& Value) override;
  void EndKey() override { FOpenKey.reset(); }

 private:
  registry::Store* Store();
  bool ExistsInStore(const std::string& Path);
  bool Exists(const std::string& Path);
  // Records the levels of Path that do not exist yet; returns Path in the
  // case the store would keep.
  std::string Create(const std::string& Path);

  std::string FStorePath;
  std::shared_ptr<UpdatePlan> FPlan;
  bool FMayWrite;
  bool FStoreMissing;
  std::unique_ptr<registry::Store> FStore;
  struct OpenKey {
    std::string Canonical;
    std::string Display;
    bool Created;
    std::optional<registry::KeyId> Stored;  // the key in the store, when it is there
  };
  std::optional<OpenKey> FOpenKey;
  // The stored values of each key the update reaches, by lower-case name:
  // one read per key rather than one per value.
  std::map<registry::KeyId, std::map<std::string, RegValue>> FStoredValues;
};

}  // namespace cli
