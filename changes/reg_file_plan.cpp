#include "reg_file_plan.h"

#include <algorithm>
#include <map>
#include <set>

#include "reg_path.h"

namespace changes {

namespace {

// The same data byte for byte, as the registry would keep it.
bool SameValue(const std::optional<RegValue>& A, const std::optional<RegValue>& B) {
  if (!A || !B) return !A && !B;
  return A->Type == B->Type && A->Data == B->Data && A->Utf16Le == B->Utf16Le;
}

// The registry as the file would leave it, read where the file has not
// changed it yet: the keys and values it has changed, over the registry.
class Overlay {
 public:
  explicit Overlay(RegistryAccess& Registry) : FRegistry(Registry) {}

  // Whether Path exists now, and its name as kept (the file's for a key it made).
  bool Exists(const std::string& Path) { return State(Path).Exists; }
  std::string Stored(const std::string& Path) { return State(Path).Stored; }

  std::optional<RegValue> Value(const std::string& Key, const std::string& Name) {
    KeyState& K = State(Key);
    if (!K.Exists) return std::nullopt;
    const auto Found = K.Values.find(Name);
    if (Found != K.Values.end()) return Found->second;
    if (K.Fresh) return std::nullopt;
    return FRegistry.GetValue(K.Stored, Name);
  }
  void SetValue(const std::string& Key, const std::string& Name, std::optional<RegValue> Value) {
    State(Key).Values[Name] = std::move(Value);
  }

  // Makes Path and its missing levels; returns the paths of those it made, topmost first.
  std::vector<std::string> Create(const std::string& Path) {
    std::vector<std::string> Made;
    const auto Parts = KeyPathComponents(Path);
    std::string Shown;
    for (size_t I = 1; I <= Parts.size(); ++I) {
      const std::string Level = JoinKeyPath(Parts, I);
      KeyState& K = State(Level);
      if (!K.Exists) {
        K = KeyState{true, true, Shown + (Shown.empty() ? "" : "\\") + Parts[I - 1], {}};
        Made.push_back(K.Stored);
      }
      Shown = K.Stored;
    }
    return Made;
  }
  // Deletes Path and everything below it.
  void Delete(const std::string& Path) {
    for (auto& [Known, K] : FKeys)
      if (registry::IsAtOrBelow(Known, Path)) K = KeyState{false, true, K.Stored, {}};
    FDeleted.push_back(Path);
  }

 private:
  struct KeyState {
    bool Exists = false;
    bool Fresh = false;  // made by the file: its values are the file's alone
    std::string Stored;
    std::map<std::string, std::optional<RegValue>, registry::NameLess> Values;  // none: deleted
  };

  KeyState& State(const std::string& Path) {
    auto Found = FKeys.find(Path);
    if (Found != FKeys.end()) return Found->second;
    KeyState K;
    K.Stored = Path;
    bool Gone = false;
    for (const std::string& D : FDeleted) Gone = Gone || registry::IsAtOrBelow(Path, D);
    if (!Gone)
      if (const auto Stored = FRegistry.StoredPath(Path)) {
        K.Exists = true;
        K.Stored = *Stored;
      }
    return FKeys.emplace(Path, std::move(K)).first->second;
  }

  RegistryAccess& FRegistry;
  std::map<std::string, KeyState, registry::KeyPathLess> FKeys;
  std::vector<std::string> FDeleted;  // in the order the file deletes them
};

}  // namespace

bool RegFilePlan::ValueChange::IsSame() const { return SameValue(Before, After); }

ChangeCounts RegFilePlan::Counts() const {
  ChangeCounts C;
  for (const KeyChange& K : Keys) ++(K.Created ? C.KeysCreated : C.KeysDeleted);
  for (const ValueChange& V : Values) {
    if (V.IsSame())
      ++C.Same;
    else if (!V.After)
      ++C.Deleted;
    else if (!V.Before)
      ++C.New;
    else
      ++C.Changed;
  }
  return C;
}

bool RegFilePlan::ChangesAnything() const {
  const ChangeCounts C = Counts();
  return C.KeysCreated + C.KeysDeleted + C.New + C.Changed + C.Deleted > 0;
}

namespace {

// PlanRegFile for the changes of one view, which no change of another view
// can meet: their results are added to Plan.
void PlanOneView(RegistryAccess& Registry, RegistryView View, const std::vector<const RegOperation*>& Ops,
                 RegFilePlan& Plan) {
  Overlay Now(Registry);
  // What the registry held before the file, by key and then by name.
  std::map<std::string, std::map<std::string, std::optional<RegValue>, registry::NameLess>, registry::KeyPathLess>
      Before;
  std::vector<std::pair<std::string, std::string>> Touched;  // key and name, first touch first
  std::vector<std::string> Created;                          // keys that did not exist before, as made
  std::vector<std::string> Deleted;                          // keys that existed before, as deleted
  std::set<std::string, registry::KeyPathLess> ExistedBefore;
  const auto Existed = [&](const std::string& Path) {
    if (ExistedBefore.count(Path)) return true;
    const bool There = Registry.StoredPath(Path).has_value();
    if (There) ExistedBefore.insert(Path);
    return There;
  };

  std::string Key;  // every value line follows its [key] line: the reader makes sure of it
  for (const RegOperation* Each : Ops) {
    const RegOperation& Op = *Each;
    switch (Op.What) {
      case RegOperation::Kind::OpenKey:
        for (const std::string& Made : Now.Create(Op.KeyPath)) {
          Plan.Keys.push_back({View, Made, true});
          if (!Existed(Made)) Created.push_back(Made);
        }
        Key = Op.KeyPath;
        break;
      case RegOperation::Kind::DeleteKey:
        if (Now.Exists(Op.KeyPath)) {
          Plan.Keys.push_back({View, Now.Stored(Op.KeyPath), false});
          if (Existed(Op.KeyPath)) Deleted.push_back(Registry.StoredPath(Op.KeyPath).value_or(Op.KeyPath));
          Now.Delete(Op.KeyPath);
        }
        break;
      case RegOperation::Kind::SetValue:
      case RegOperation::Kind::DeleteValue: {
        std::optional<RegValue> Current = Now.Value(Key, Op.Name);
        std::optional<RegValue> After;
        if (Op.What == RegOperation::Kind::SetValue)
          After = RegValue{Current ? Current->Name : Op.Name, Op.Type, Op.Data, Op.Utf16Le};
        if (After || Current) Plan.Values.push_back({View, Now.Stored(Key), Op.Name, Current, After});
        auto& Values = Before[Key];
        if (!Values.count(Op.Name)) {
          std::optional<RegValue> Was;
          if (Existed(Key)) Was = Registry.GetValue(Key, Op.Name);
          Values.emplace(Op.Name, std::move(Was));
          Touched.emplace_back(Key, Op.Name);
        }
        Now.SetValue(Key, Op.Name, std::move(After));
        break;
      }
    }
  }

  // A key the file deletes holds all its changes below it: put back whole.
  const auto InDeleted = [&](const std::string& Path) {
    for (const std::string& D : Deleted)
      if (registry::IsAtOrBelow(Path, D)) return true;
    return false;
  };
  for (const auto& [K, Name] : Touched) {
    if (!Existed(K) || InDeleted(K)) continue;
    const std::optional<RegValue>& Was = Before[K][Name];
    if (!SameValue(Was, Now.Value(K, Name)))
      Plan.PreviousValues.push_back({View, Registry.StoredPath(K).value_or(K), Was ? Was->Name : Name, Was});
  }
  for (const std::string& K : Created) {
    const auto Parts = KeyPathComponents(K);
    if (InDeleted(K) || (Parts.size() > 1 && !Existed(JoinKeyPath(Parts, Parts.size() - 1)))) continue;
    Plan.CreatedTopmost.push_back({View, K});
  }
  for (size_t I = 0; I < Deleted.size(); ++I) {
    bool Inner = false;
    for (size_t J = 0; J < Deleted.size(); ++J)
      Inner = Inner || (J != I && registry::IsAtOrBelow(Deleted[I], Deleted[J]) &&
                        (!registry::SameKeyPath(Deleted[I], Deleted[J]) || J < I));
    if (Inner) continue;
    Plan.DeletedTrees.push_back({View, {}});
    CollectTree(Registry, Deleted[I], Plan.DeletedTrees.back().Keys);
  }
}

}  // namespace

RegFilePlan PlanRegFile(const ViewedRegistry& Registry, const std::vector<RegOperation>& Ops, RegistryView RunView) {
  // The changes of each view in file order, the views in the order the file
  // first names them.
  std::vector<std::pair<RegistryView, std::vector<const RegOperation*>>> ByView;
  for (const RegOperation& Op : Ops) {
    const RegistryView View = Op.View.value_or(RunView);
    auto Found = std::find_if(ByView.begin(), ByView.end(), [View](const auto& Part) { return Part.first == View; });
    if (Found == ByView.end()) Found = ByView.insert(ByView.end(), {View, {}});
    Found->second.push_back(&Op);
  }
  RegFilePlan Plan;
  for (const auto& [View, Part] : ByView) PlanOneView(Registry(View), View, Part, Plan);
  return Plan;
}

std::string RegFilePlan::UndoFile(std::string* Unfit) const {
  return BuildRegFile(
      std::nullopt,
      [this](RegFormat Format) {
        std::string Out = RegHeader(Format);
        const Previous* Open = nullptr;
        for (const Previous& P : PreviousValues) {
          if (!Open || Open->View != P.View || !registry::SameKeyPath(Open->KeyPath, P.KeyPath))
            Out += RegKeyLine(P.KeyPath, P.View);
          Open = &P;
          Out += P.Value ? RegValueLineOf(P.KeyPath, *P.Value, Format) : RegDeleteValueLine(P.Name);
        }
        for (const Key& K : CreatedTopmost) Out += RegDeleteKeyLine(K.Path, K.View);
        for (const Tree& T : DeletedTrees) {
          Out += RegDeleteKeyLine(T.Keys.front().first, T.View);
          for (const auto& [Path, Values] : T.Keys) {
            Out += RegKeyLine(Path, T.View);
            for (const RegValue& V : Values) Out += RegValueLineOf(Path, V, Format);
          }
        }
        return Out + "\r\n";
      },
      Unfit);
}

}  // namespace changes
