// What importing a registry file would change, found by reading the
// registry and writing nothing: what `undo diff` shows, and the undo that
// `undo apply` writes into the history before it restores.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/registry_host.h"
#include "reg_file.h"
#include "setup/registry_access.h"
#include "undo_history.h"

namespace changes {

// The changes in the order the file makes them; paths below
// HKEY_LOCAL_MACHINE in the case the registry keeps (or the file gives a new
// key), UTF-8.
struct RegFilePlan {
  struct KeyChange {
    std::string Path;
    bool Created;  // false: deleted, with everything below it
  };
  struct ValueChange {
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
  // (deleted first, then made again with its values). Format as
  // UpdatePlan::UndoFile.
  std::string UndoFile(RegistryView View, std::string* Unfit = nullptr) const;

  // What UndoFile puts back, as the registry held it before the file:
  struct Previous {
    std::string KeyPath;
    std::string Name;
    std::optional<RegValue> Value;  // absent: the file made the value
  };
  std::vector<Previous> PreviousValues;     // of keys that stay, where the file leaves other data
  std::vector<std::string> CreatedTopmost;  // keys the file makes below a key that existed
  // Each key the file deletes that existed, and every key below it, parents first.
  std::vector<std::vector<std::pair<std::string, std::vector<RegValue>>>> DeletedTrees;
};

// Reads what Ops (ParseRegFile's) would change in Registry, as
// ImportRegOperations would apply them.
RegFilePlan PlanRegFile(RegistryAccess& Registry, const std::vector<RegOperation>& Ops);

}  // namespace changes
