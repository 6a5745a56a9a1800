#include "reg_import.h"

#include <map>
#include <optional>
#include <set>
#include <string>

#include "reg_path.h"

namespace changes {

namespace {

// What an import changed, recorded before each change, and how to put it
// back on a registry without transactions.
class UndoJournal {
 public:
  explicit UndoJournal(RegistryAccess& Registry) : FRegistry(Registry) {}

  // Before a key is created: the topmost level that does not exist yet is
  // what putting back deletes.
  void BeforeCreateKey(const std::string& Path) {
    const auto Parts = KeyPathComponents(Path);
    std::vector<std::string> Levels = FRegistry.StoredLevels(Path);
    if (Levels.size() == Parts.size()) return;
    // The existing levels as the registry keeps them, then the first new one.
    Levels.push_back(Parts[Levels.size()]);
    FSteps.push_back({Step::Kind::DeleteCreatedKey, JoinKeyPath(Levels), {}, {}, {}});
  }

  // Before a value is written or deleted: its data before the import's
  // first change of it.
  void BeforeValueChange(const std::string& KeyPath, const std::string& Name) {
    if (!FTouched[KeyPath].insert(Name).second) return;
    auto [Cached, New] = FValues.try_emplace(KeyPath);
    if (New && FRegistry.StoredPath(KeyPath))
      for (RegValue& V : FRegistry.Values(KeyPath)) Cached->second.emplace(V.Name, std::move(V));
    const auto Found = Cached->second.find(Name);
    Step S{Step::Kind::RestoreValue, KeyPath, Name, std::nullopt, {}};
    if (Found != Cached->second.end()) S.Previous = Found->second;
    FSteps.push_back(std::move(S));
  }

  // Before a key is deleted: the key and everything below it.
  void BeforeDeleteTree(const std::string& Path) {
    const auto Stored = FRegistry.StoredPath(Path);
    if (!Stored) return;
    Step S{Step::Kind::RestoreTree, *Stored, {}, std::nullopt, {}};
    Snapshot(*Stored, S.Tree);
    FSteps.push_back(std::move(S));
    // What is recorded of the keys below describes what is now gone: a later
    // change there is recorded afresh.
    for (auto It = FValues.begin(); It != FValues.end();)
      It = registry::IsAtOrBelow(It->first, *Stored) ? FValues.erase(It) : std::next(It);
    for (auto It = FTouched.begin(); It != FTouched.end();)
      It = registry::IsAtOrBelow(It->first, *Stored) ? FTouched.erase(It) : std::next(It);
  }

  // Puts back every recorded change, the last first.
  void PutBack() {
    for (auto It = FSteps.rbegin(); It != FSteps.rend(); ++It) {
      switch (It->What) {
        case Step::Kind::DeleteCreatedKey: FRegistry.DeleteTree(It->Path); break;
        case Step::Kind::RestoreValue:
          if (It->Previous)
            FRegistry.SetValue(It->Path, *It->Previous);
          else
            FRegistry.DeleteValue(It->Path, It->Name);
          break;
        case Step::Kind::RestoreTree:
          for (const auto& [Path, Values] : It->Tree) {
            FRegistry.CreateKey(Path);
            for (const RegValue& V : Values) FRegistry.SetValue(Path, V);
          }
          break;
      }
    }
  }

 private:
  struct Step {
    enum class Kind { DeleteCreatedKey, RestoreValue, RestoreTree };
    Kind What;
    std::string Path;                  // the key
    std::string Name;                  // RestoreValue: the value
    std::optional<RegValue> Previous;  // RestoreValue: absent when the value was not there
    std::vector<std::pair<std::string, std::vector<RegValue>>> Tree;  // RestoreTree: each key, parents first
  };

  void Snapshot(const std::string& Path, std::vector<std::pair<std::string, std::vector<RegValue>>>& Tree) {
    Tree.emplace_back(Path, FRegistry.Values(Path));
    for (const std::string& Name : FRegistry.SubKeys(Path)) Snapshot(Path + "\\" + Name, Tree);
  }

  RegistryAccess& FRegistry;
  std::vector<Step> FSteps;
  // A key's values when first changed, and the values already recorded.
  std::map<std::string, std::map<std::string, RegValue, registry::NameLess>, registry::KeyPathLess> FValues;
  std::map<std::string, std::set<std::string, registry::NameLess>, registry::KeyPathLess> FTouched;
};

}  // namespace

RegImportCounts ImportRegOperations(RegistryAccess& Registry, const std::vector<RegOperation>& Ops) {
  RegImportCounts Counts;
  const bool Transactional = Registry.Transactional();
  std::optional<UndoJournal> Journal;
  if (!Transactional) Journal.emplace(Registry);
  // Outside the changes: a registry that cannot be opened (busy, damaged)
  // fails as it is, before anything could be changed.
  if (Transactional) Registry.Begin();
  int Line = 0;
  try {
    // Every value line follows its [key] line: the reader makes sure of it.
    std::string Key;
    for (const RegOperation& Op : Ops) {
      Line = Op.Line;
      switch (Op.What) {
        case RegOperation::Kind::OpenKey:
          if (Journal) Journal->BeforeCreateKey(Op.KeyPath);
          Registry.CreateKey(Op.KeyPath);
          Key = Op.KeyPath;
          ++Counts.Keys;
          break;
        case RegOperation::Kind::DeleteKey:
          if (Journal) Journal->BeforeDeleteTree(Op.KeyPath);
          Registry.DeleteTree(Op.KeyPath);
          ++Counts.Keys;
          break;
        case RegOperation::Kind::SetValue:
          if (Journal) Journal->BeforeValueChange(Key, Op.Name);
          Registry.SetValue(Key, {Op.Name, Op.Type, Op.Data, Op.Utf16Le});
          ++Counts.Values;
          break;
        case RegOperation::Kind::DeleteValue:
          if (Journal) Journal->BeforeValueChange(Key, Op.Name);
          Registry.DeleteValue(Key, Op.Name);
          ++Counts.Values;
          break;
      }
    }
    if (Transactional) Registry.Commit();
  } catch (const std::exception& E) {
    std::string Outcome = "; nothing was imported";
    try {
      if (Transactional)
        Registry.Rollback();
      else
        Journal->PutBack();
    } catch (const std::exception& Again) {
      Outcome = "; putting back what the import had changed failed too (" + std::string(Again.what()) +
                "): the registry holds part of the file";
    }
    throw RegImportError(Line, E.what() + Outcome);
  }
  return Counts;
}

}  // namespace changes
