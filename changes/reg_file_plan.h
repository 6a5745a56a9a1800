// What importing a registry file would change, found by reading the
// registry and writing nothing: what `undo diff` shows, and the undo that
// `undo apply` writes into the history before it restores.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/registry_host.h"
#include "reg_file.h"
#include "reg_import.h"
#include "setup/registry_access.h"
#include "undo_history.h"

namespace changes {

// The changes in the order the file makes them, those of one view after
// another; paths below HKEY_LOCAL_MACHINE in the case the registry keeps (or
// the file gives a new key), UTF-8, each in the view it lies in.
struct RegFilePlan {
  struct KeyChange {
    RegistryView View;
    std::string Path;
    bool Created;  // false: deleted, with everything below it
  };
  struct ValueChange {
    RegistryView View;
    std::string KeyPath;
    std::string Name;
    std::optional<RegValue> Before;  // absent: the value is new
    std::optional<RegValue> After;   // absent: the value is deleted
    bool IsSame() const;
  };
  std::vector<KeyChange> Keys;
  std::vector<ValueChange> Values;  // each line of the file that changes a value, or would set it as it is

  ChangeCounts Counts() const;
  bool ChangesAnything() const;

  // A registry file that puts back what importing the file changes: the
  // previous data of every value it changes in a key that stays, a deletion
  // of every topmost key it makes, and every key it deletes as it was
  // (deleted first, then made again with its values), each key named as a
  // file names its view. Format as UpdatePlan::UndoFile.
  std::string UndoFile(std::string* Unfit = nullptr) const;

  // What UndoFile puts back, as the registry held it before the file:
  struct Previous {
    RegistryView View;
    std::string KeyPath;
    std::string Name;
    std::optional<RegValue> Value;  // absent: the file made the value
  };
  struct Key {
    RegistryView View;
    std::string Path;
  };
  struct Tree {
    RegistryView View;
    KeyTree Keys;
  };
  std::vector<Previous> PreviousValues;  // of keys that stay, where the file leaves other data
  std::vector<Key> CreatedTopmost;       // keys the file makes below a key that existed
  std::vector<Tree> DeletedTrees;        // each key the file deletes that existed, and every key below it
};

// Reads what Ops (ParseRegFile's) would change in Registry, each change in
// the view its path names (RunView for a key the same in every view), as
// ImportRegOperations would apply them.
RegFilePlan PlanRegFile(const ViewedRegistry& Registry, const std::vector<RegOperation>& Ops, RegistryView RunView);

}  // namespace changes
