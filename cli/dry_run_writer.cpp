#include "dry_run_writer.h"

#include <sys/stat.h>

#include "exceptions.h"
#include "reg_file.h"
#include "reg_path.h"

namespace cli {

namespace {

bool FileExists(const std::string& Path) {
  struct stat St;
  return stat(Path.c_str(), &St) == 0;
}

}  // namespace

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

DryRunWriter::DryRunWriter(std::string StorePath, std::shared_ptr<UpdatePlan> Plan, bool ForThisUser)
    : FStorePath(std::move(StorePath)),
      FPlan(std::move(Plan)),
      FMayWrite(!ForThisUser || registry::StoreWritable(FStorePath)),
      FStoreMissing(!FileExists(FStorePath)) {}

DryRunWriter::~DryRunWriter() = default;

registry::Store* DryRunWriter::Store() {
  if (!FStore) FStore = registry::Store::Open(FStorePath, registry::Store::Access::Read);
  return FStore.get();
}

bool DryRunWriter::ExistsInStore(const std::string& Path) {
  if (FStoreMissing) {
    // A store made by the first write holds SOFTWARE and nothing else.
    const auto Parts = SplitKeyPath(Path);
    return Parts.empty() || (Parts.size() == 1 && AsciiLower(Parts[0]) == "software");
  }
  return Store()->FindKey(Path).has_value();
}

bool DryRunWriter::Exists(const std::string& Path) {
  if (KeyPathRefused(Path)) return false;
  return FPlan->CreatedCase.count(AsciiLower(JoinKeyPath(SplitKeyPath(Path)))) || ExistsInStore(Path);
}

bool DryRunWriter::KeyPresent(const std::string& Path) {
  // Read first, so a damaged store is reported whoever asks. Then as the real
  // writer: a store this user cannot write is a missing key.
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
    if (ExistsInStore(Prefix)) {
      if (FStoreMissing) {
        Shown.push_back("SOFTWARE");
      } else {
        Shown.push_back(Store()->KeyName(*Store()->FindKey(Prefix)));
      }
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
  const bool Created = FPlan->CreatedCase.count(Canonical) || !ExistsInStore(Path);
  const std::string Display = Create(Path);
  std::optional<registry::KeyId> Stored;
  if (!Created && !FStoreMissing) Stored = Store()->FindKey(Path);
  FOpenKey = OpenKey{Canonical, Display, Created, Stored};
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
  if (FOpenKey->Stored) {
    auto [Cached, New] = FStoredValues.try_emplace(*FOpenKey->Stored);
    if (New)
      for (RegValue& V : Store()->Values(*FOpenKey->Stored)) Cached->second.emplace(AsciiLower(V.Name), std::move(V));
    const auto Found = Cached->second.find(AsciiLower(Name));
    if (Found != Cached->second.end()) {
      Change.Before = Found->second;
      Change.Name = Found->second.Name;
    }
  }
  FPlan->ValueIndex.emplace(Index, FPlan->Values.size());
  FPlan->Values.push_back(std::move(Change));
}

}  // namespace cli
