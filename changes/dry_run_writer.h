// A registry writer that writes nothing: it reads the registry and records
// what an update would do (keys it would create, values new, changed or the
// same).
// `diff`, the backup of `apply` and its --json summary run the update itself
// through it, so there is one walk of the file, not two.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/registry_host.h"
#include "setup/registry_access.h"
#include "setup/registry_key_path.h"
#include "setup/registry_rules.h"
#include "setup/registry_writer.h"

namespace changes {

// What an update would do, in the order it would do it. Its paths, names and
// data are UTF-8, as the registry access carries them (the update's ANSI text
// converted as the registry converts it when the update writes it).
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
    // The update writes After as a string's text: data kept as bytes that
    // text cannot give (Utf16Le) always changes.
    bool IsSame() const {
      return Before && Before->Type == TypeCode(RegType::String) && !Before->Utf16Le && Before->Data == After;
    }
    bool IsChanged() const { return Before && !IsSame(); }
  };

  std::vector<Key> CreatedKeys;
  std::vector<ValueChange> Values;  // one per value, however often it is written

  size_t CountNew() const;
  size_t CountChanged() const;
  size_t CountSame() const;
  bool ChangesAnything() const { return !CreatedKeys.empty() || CountNew() + CountChanged() > 0; }

  // A registry file that undoes the update: the previous data of every value
  // it changes, a deletion of every value it adds to an existing key, and a
  // deletion of every topmost key it creates, its key paths in View.
  // REGEDIT4 when the ANSI code page holds all of it, else version 5.00, with
  // *Unfit (when given) naming what REGEDIT4 could not hold.
  std::string UndoFile(RegistryView View, std::string* Unfit = nullptr) const;

  // Set when the dry run stopped because the registry itself could not be
  // read (a damaged store, a key this user may not read), as opposed to a
  // failure the update would meet: nothing may then be built from the plan.
  bool RegistryUnreadable = false;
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
  void EndKey() override {
    FOpenKey.reset();
    FOpenRefused.reset();
  }
  void EndUpdate() override { EndKey(); }

 private:
  // Entries by name, names told apart as the registry tells them. A value
  // name is looked up once or twice per value the update writes, and the
  // registry's comparison converts both names each time: names of ASCII
  // alone, nearly all of them, are found by a hash of their lower case
  // instead, which is how the registry compares two such names. Once a name
  // of other characters comes, every lookup goes through the registry's own
  // comparison.
  template <class T>
  class ByName {
   public:
    T* Find(const std::string& Name);
    // Name must not be there yet.
    T& Add(const std::string& Name, T Entry);

   private:
    void UseTheRegistrysComparison();
    std::deque<std::pair<std::string, T>> FEntries;  // a deque: entries stay where they are
    std::unordered_map<std::string, T*> FAsciiLower;
    std::optional<std::map<std::string, T*, registry::NameLess>> FAll;
  };

  // A value name of an existing key as the registry keeps it with its data,
  // or as the plan records it.
  struct ValueEntry {
    std::optional<RegValue> Stored;
    std::optional<size_t> Recorded;  // index into UpdatePlan::Values
  };

  // A key the dry run has looked at, and the levels below it it has looked
  // at: what was found is remembered, so each level of a path is asked of
  // the registry once, and reaching a key costs as much as its depth.
  struct KeyNode {
    enum class State { Exists, Missing, Created };
    std::string Name;  // as the registry keeps it, or as the update would create it
    State Is = State::Exists;
    std::map<std::string, KeyNode, registry::NameLess> Below;
    // The values of an existing key, read once at the key's first value,
    // and what the plan records, by name.
    bool ValuesRead = false;
    ByName<ValueEntry> Values;
  };

  // The nodes of Path's levels, as far as they exist or would be created:
  // fewer than Path has when a level is missing.
  std::vector<KeyNode*> Walk(const std::vector<std::string>& Parts);
  bool Exists(const std::string& Path);
  // Records the levels of Path that do not exist yet; returns the key's node
  // and its path in the case the registry would keep.
  std::pair<KeyNode*, std::string> Create(const std::string& Path);
  // Runs a read of the registry; its failure marks the plan unreadable.
  template <class Read>
  auto Reading(Read&& Action) -> decltype(Action());

  std::shared_ptr<RegistryAccess> FRegistry;
  std::shared_ptr<UpdatePlan> FPlan;
  bool FMayWrite;
  struct OpenKey {
    KeyNode* Node;
    std::string Display;
    bool Created;
  };
  std::optional<OpenKey> FOpenKey;
  // Why the registry refused the key last opened, until the key ends.
  std::optional<registry::Refusal> FOpenRefused;
  KeyNode FRoot;  // HKEY_LOCAL_MACHINE
};

}  // namespace changes
