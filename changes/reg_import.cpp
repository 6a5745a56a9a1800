#include "reg_import.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "reg_path.h"

namespace changes {

namespace {

// What an import changed, recorded before each change, and how to put it
// back on registries without transactions: one record for every view the
// import writes, so that putting back undoes both, in the reverse order of
// the changes.
class UndoJournal {
 public:
  // Before a key is created: the topmost level that does not exist yet is
  // what putting back deletes.
  void BeforeCreateKey(RegistryAccess& Registry, const std::string& Path) {
    const auto Parts = KeyPathComponents(Path);
    std::vector<std::string> Levels = Registry.StoredLevels(Path);
    if (Levels.size() == Parts.size()) return;
    // The existing levels as the registry keeps them, then the first new one.
    Levels.push_back(Parts[Levels.size()]);
    FSteps.push_back({Step::Kind::DeleteCreatedKey, &Registry, JoinKeyPath(Levels), {}, {}, {}});
  }

  // Before a value is written or deleted: its data before the import's
  // first change of it.
  void BeforeValueChange(RegistryAccess& Registry, const std::string& KeyPath, const std::string& Name) {
    Recorded& Seen = FSeen[&Registry];
    if (!Seen.Touched[KeyPath].insert(Name).second) return;
    auto [Cached, New] = Seen.Values.try_emplace(KeyPath);
    if (New && Registry.StoredPath(KeyPath))
      for (RegValue& V : Registry.Values(KeyPath)) Cached->second.emplace(V.Name, std::move(V));
    const auto Found = Cached->second.find(Name);
    Step S{Step::Kind::RestoreValue, &Registry, KeyPath, Name, std::nullopt, {}};
    if (Found != Cached->second.end()) S.Previous = Found->second;
    FSteps.push_back(std::move(S));
  }

  // Before a key is deleted: the key and everything below it.
  void BeforeDeleteTree(RegistryAccess& Registry, const std::string& Path) {
    const auto Stored = Registry.StoredPath(Path);
    if (!Stored) return;
    Step S{Step::Kind::RestoreTree, &Registry, *Stored, {}, std::nullopt, {}};
    CollectTree(Registry, *Stored, S.Tree);
    FSteps.push_back(std::move(S));
    // What is recorded of the keys below describes what is now gone: a later
    // change there is recorded afresh.
    Recorded& Seen = FSeen[&Registry];
    for (auto It = Seen.Values.begin(); It != Seen.Values.end();)
      It = registry::IsAtOrBelow(It->first, *Stored) ? Seen.Values.erase(It) : std::next(It);
    for (auto It = Seen.Touched.begin(); It != Seen.Touched.end();)
      It = registry::IsAtOrBelow(It->first, *Stored) ? Seen.Touched.erase(It) : std::next(It);
  }

  // Puts back every recorded change, the last first.
  void PutBack() {
    for (auto It = FSteps.rbegin(); It != FSteps.rend(); ++It) {
      RegistryAccess& Registry = *It->Registry;
      switch (It->What) {
        case Step::Kind::DeleteCreatedKey: Registry.DeleteTree(It->Path); break;
        case Step::Kind::RestoreValue:
          if (It->Previous)
            Registry.SetValue(It->Path, *It->Previous);
          else
            Registry.DeleteValue(It->Path, It->Name);
          break;
        case Step::Kind::RestoreTree:
          for (const auto& [Path, Values] : It->Tree) {
            Registry.CreateKey(Path);
            for (const RegValue& V : Values) Registry.SetValue(Path, V);
          }
          break;
      }
    }
  }

 private:
  struct Step {
    enum class Kind { DeleteCreatedKey, RestoreValue, RestoreTree };
    Kind What;
    RegistryAccess* Registry;          // the view it was made in
    std::string Path;                  // the key
    std::string Name;                  // RestoreValue: the value
    std::optional<RegValue> Previous;  // RestoreValue: absent when the value was not there
    KeyTree Tree;                      // RestoreTree
  };

  // Of one view: a key's values when first changed, and the values already recorded.
  struct Recorded {
    std::map<std::string, std::map<std::string, RegValue, registry::NameLess>, registry::KeyPathLess> Values;
    std::map<std::string, std::set<std::string, registry::NameLess>, registry::KeyPathLess> Touched;
  };

  std::vector<Step> FSteps;
  std::map<RegistryAccess*, Recorded> FSeen;
};

}  // namespace

ViewedRegistry ThisRegistry(RegistryView RunView, RegistryMode Mode) {
  auto Made = std::make_shared<std::map<RegistryView, std::unique_ptr<RegistryAccess>>>();
  return [Made, RunView, Mode](std::optional<RegistryView> View) -> RegistryAccess& {
    auto& Access = (*Made)[View.value_or(RunView)];
    if (!Access) Access = NewRegistryAccess(Mode, View.value_or(RunView));
    return *Access;
  };
}

RegImportCounts ImportRegOperations(const ViewedRegistry& RegistryOf, const std::vector<RegOperation>& Ops) {
  // The registries the import writes, the run's view's first: a registry
  // that cannot be opened (busy, damaged) fails as it is, before anything
  // could be changed, even for a file without changes.
  std::vector<RegistryAccess*> Used{&RegistryOf(std::nullopt)};
  for (const RegOperation& Op : Ops)
    if (RegistryAccess* Registry = &RegistryOf(Op.View); std::find(Used.begin(), Used.end(), Registry) == Used.end())
      Used.push_back(Registry);
  std::vector<RegistryAccess*> Begun;  // in a transaction
  try {
    for (RegistryAccess* Registry : Used)
      if (Registry->Transactional()) {
        Registry->Begin();
        Begun.push_back(Registry);
      }
  } catch (...) {
    for (RegistryAccess* Registry : Begun) Registry->Rollback();
    throw;
  }

  RegImportCounts Counts;
  UndoJournal Journal;  // what the registries without transactions need put back
  int Line = 0;
  try {
    for (const RegOperation& Op : Ops) {
      Line = Op.Line;
      RegistryAccess& Registry = RegistryOf(Op.View);
      const bool Record = !Registry.Transactional();
      // Every value line follows its [key] line, with its path and view: the reader makes sure of it.
      switch (Op.What) {
        case RegOperation::Kind::OpenKey:
          if (Record) Journal.BeforeCreateKey(Registry, Op.KeyPath);
          Registry.CreateKey(Op.KeyPath);
          ++Counts.Keys;
          break;
        case RegOperation::Kind::DeleteKey:
          if (Record) Journal.BeforeDeleteTree(Registry, Op.KeyPath);
          Registry.DeleteTree(Op.KeyPath);
          ++Counts.Keys;
          break;
        case RegOperation::Kind::SetValue:
          if (Record) Journal.BeforeValueChange(Registry, Op.KeyPath, Op.Name);
          Registry.SetValue(Op.KeyPath, {Op.Name, Op.Type, Op.Data, Op.Utf16Le});
          ++Counts.Values;
          break;
        case RegOperation::Kind::DeleteValue:
          if (Record) Journal.BeforeValueChange(Registry, Op.KeyPath, Op.Name);
          Registry.DeleteValue(Op.KeyPath, Op.Name);
          ++Counts.Values;
          break;
      }
    }
    // One store has transactions, and it has one view: there is never a
    // second transaction whose commit could fail after the first's.
    for (RegistryAccess* Registry : Begun) Registry->Commit();
  } catch (const std::exception& E) {
    std::string Outcome = "; nothing was imported";
    try {
      for (RegistryAccess* Registry : Begun) Registry->Rollback();
      Journal.PutBack();
    } catch (const std::exception& Again) {
      Outcome = "; putting back what the import had changed failed too (" + std::string(Again.what()) +
                "): the registry holds part of the file";
    }
    throw RegImportError(Line, E.what() + Outcome);
  }
  return Counts;
}

std::string ImportCountsText(const RegImportCounts& Counts) {
  return std::to_string(Counts.Values) + (Counts.Values == 1 ? " value" : " values") + " in " +
         std::to_string(Counts.Keys) + (Counts.Keys == 1 ? " key" : " keys");
}

}  // namespace changes
