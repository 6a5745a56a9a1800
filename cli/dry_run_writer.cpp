#include "dry_run_writer.h"

#include "exceptions.h"
#include "reg_file.h"
#include "reg_path.h"

namespace cli {

size_t UpdatePlan::CountNew() const {
  size_t N = 0;
  for (const auto& V : Values) N += V.IsNew();
  return N;
}

size_t UpdatePlan::CountChanged() const {
  size_t N = 0;
  for (const auto& V : Values) N += V.IsChanged();
  return N;
}

size_t UpdatePlan::CountSame() const {
  size_t N = 0;
  for (const auto& V : Values) N += V.IsSame();
  return N;
}

std::string UpdatePlan::UndoFile() const {
  std::string Out = RegFileHeader;
  // Values of keys that existed before, one block per key in the order the
  // update reached them. Values in created keys go with their key.
  std::vector<std::string> Order;
  std::map<std::string, std::string> Blocks;
  for (const ValueChange& V : Values) {
    if (V.KeyCreated || V.IsSame()) continue;
    const std::string Canonical = AsciiLower(V.KeyPath);
    if (!Blocks.count(Canonical)) Order.push_back(Canonical);
    std::string& Block = Blocks[Canonical];
    if (Block.empty()) Block = RegKeyLine(V.KeyPath);
    Block += V.IsNew() ? RegDeleteValueLine(V.Name) : RegValueLine(*V.Before);
  }
  for (const std::string& Canonical : Order) Out += Blocks[Canonical];
  for (const Key& K : CreatedKeys)
    if (K.Topmost) Out += RegDeleteKeyLine(K.Path);
  return Out + "\r\n";
}

DryRunWriter::DryRunWriter(std::shared_ptr<RegistryAccess> Registry, std::shared_ptr<UpdatePlan> Plan, bool MayWrite)
    : FRegistry(std::move(Registry)), FPlan(std::move(Plan)), FMayWrite(MayWrite) {}

template <class Read>
auto DryRunWriter::Reading(Read&& Action) -> decltype(Action()) {
  try {
    return Action();
  } catch (...) {
    FPlan->RegistryUnreadable = true;
    throw;
  }
}

const std::optional<std::string>& DryRunWriter::Stored(const std::string& Path) {
  const std::string Canonical = AsciiLower(JoinKeyPath(SplitKeyPath(Path)));
  const auto Found = FStoredPaths.find(Canonical);
  if (Found != FStoredPaths.end()) return Found->second;
  return FStoredPaths.emplace(Canonical, Reading([&] { return FRegistry->StoredPath(Path); })).first->second;
}

bool DryRunWriter::Exists(const std::string& Path) {
  if (KeyPathRefused(Path)) return false;
  return FPlan->CreatedCase.count(AsciiLower(JoinKeyPath(SplitKeyPath(Path)))) || Stored(Path).has_value();
}

bool DryRunWriter::KeyPresent(const std::string& Path) {
  // Read first, so a registry that cannot be read is reported whoever asks.
  // Then as the real writer: a registry this user cannot write has no keys.
  return Exists(Path) && FMayWrite;
}

std::string DryRunWriter::Create(const std::string& Path) {
  std::vector<std::string> Shown;
  std::string Canonical;
  bool ParentCreated = false;
  for (const std::string& Part : SplitKeyPath(Path)) {
    Canonical += (Canonical.empty() ? "" : "\\") + AsciiLower(Part);
    const auto Created = FPlan->CreatedCase.find(Canonical);
    if (Created != FPlan->CreatedCase.end()) {
      Shown.push_back(SplitKeyPath(Created->second).back());
      ParentCreated = true;
      continue;
    }
    const std::string Prefix = JoinKeyPath(Shown) + (Shown.empty() ? "" : "\\") + Part;
    if (const auto& Existing = Stored(Prefix)) {
      Shown.push_back(SplitKeyPath(*Existing).back());
      ParentCreated = false;
      continue;
    }
    Shown.push_back(Part);
    const std::string Display = JoinKeyPath(Shown);
    FPlan->CreatedCase[Canonical] = Display;
    FPlan->CreatedKeys.push_back({Display, !ParentCreated});
    ParentCreated = true;
  }
  return JoinKeyPath(Shown);
}

void DryRunWriter::MakeKey(const std::string& Path) {
  if (!FMayWrite || KeyPathRefused(Path)) throw ERegistryException("Failed to create key " + Path);
  Create(Path);
}

bool DryRunWriter::OpenOrCreateKey(const std::string& Path) {
  FOpenKey.reset();
  if (!FMayWrite || KeyPathRefused(Path)) return false;
  const std::string Canonical = AsciiLower(JoinKeyPath(SplitKeyPath(Path)));
  const bool Created = FPlan->CreatedCase.count(Canonical) || !Stored(Path);
  FOpenKey = OpenKey{Canonical, Create(Path), Created};
  return true;
}

void DryRunWriter::PutString(const std::string& Name, const std::string& Value) {
  if (!FOpenKey) throw ERegistryException("Failed to set data for '" + Name + "'");
  const std::string Index = FOpenKey->Canonical + '\n' + AsciiLower(Name);
  const auto Found = FPlan->ValueIndex.find(Index);
  if (Found != FPlan->ValueIndex.end()) {
    FPlan->Values[Found->second].After = Value;
    return;
  }
  UpdatePlan::ValueChange Change;
  Change.KeyPath = FOpenKey->Display;
  Change.KeyCreated = FOpenKey->Created;
  Change.Name = Name;
  Change.After = Value;
  if (!FOpenKey->Created) {
    auto [Cached, New] = FStoredValues.try_emplace(FOpenKey->Canonical);
    if (New)
      for (RegValue& V : Reading([&] { return FRegistry->Values(FOpenKey->Display); }))
        Cached->second.emplace(AsciiLower(V.Name), std::move(V));
    const auto Stored = Cached->second.find(AsciiLower(Name));
    if (Stored != Cached->second.end()) {
      Change.Before = Stored->second;
      Change.Name = Stored->second.Name;
    }
  }
  FPlan->ValueIndex.emplace(Index, FPlan->Values.size());
  FPlan->Values.push_back(std::move(Change));
}

}  // namespace cli
