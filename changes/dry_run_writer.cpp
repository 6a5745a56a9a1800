#include "dry_run_writer.h"

#include "platform/platform.h"
#include "reg_file.h"
#include "reg_path.h"
#include "setup/ansi_text.h"
#include "setup/ascii.h"
#include "setup/exceptions.h"

namespace changes {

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

std::string UpdatePlan::UndoFile(RegistryView View, std::string* Unfit) const {
  return BuildRegFile(
      std::nullopt,
      [this, View](RegFormat Format) {
        std::string Out = RegHeader(Format);
        // Values of keys that existed before, one block per key in the order
        // the update reached them. Values in created keys go with their key.
        std::vector<const std::string*> Order;
        std::map<std::string, std::string, registry::KeyPathLess> Blocks;
        // The values of one key come one after another, under one spelling
        // of its path: the block is looked up when the key changes, not for
        // every value (the registry's comparison of two paths is not cheap).
        const std::string* LastKey = nullptr;
        std::string* Block = nullptr;
        for (const ValueChange& V : Values) {
          if (V.KeyCreated || V.IsSame()) continue;
          if (!LastKey || *LastKey != V.KeyPath) {
            const auto [Found, New] = Blocks.try_emplace(V.KeyPath);
            if (New) {
              Order.push_back(&Found->first);
              Found->second = RegKeyLine(V.KeyPath, View);
            }
            LastKey = &V.KeyPath;
            Block = &Found->second;
          }
          *Block += V.IsNew() ? RegDeleteValueLine(V.Name) : RegValueLineOf(V.KeyPath, *V.Before, Format);
        }
        for (const std::string* Key : Order) Out += Blocks.at(*Key);
        for (const Key& K : CreatedKeys)
          if (K.Topmost) Out += RegDeleteKeyLine(K.Path, View);
        return Out + "\r\n";
      },
      Unfit);
}

template <class T>
T* DryRunWriter::ByName<T>::Find(const std::string& Name) {
  if (!FAll && IsAscii(Name)) {
    const auto Found = FAsciiLower.find(AsciiLower(Name));
    return Found == FAsciiLower.end() ? nullptr : Found->second;
  }
  UseTheRegistrysComparison();
  const auto Found = FAll->find(Name);
  return Found == FAll->end() ? nullptr : Found->second;
}

template <class T>
T& DryRunWriter::ByName<T>::Add(const std::string& Name, T Entry) {
  auto& [Stored, Added] = FEntries.emplace_back(Name, std::move(Entry));
  if (FAll)
    FAll->emplace(Stored, &Added);
  else if (IsAscii(Stored))
    FAsciiLower.emplace(AsciiLower(Stored), &Added);
  else
    UseTheRegistrysComparison();
  return Added;
}

template <class T>
void DryRunWriter::ByName<T>::UseTheRegistrysComparison() {
  if (FAll) return;
  FAll.emplace();
  for (auto& [Name, Entry] : FEntries) FAll->emplace(Name, &Entry);
  FAsciiLower.clear();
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

std::vector<DryRunWriter::KeyNode*> DryRunWriter::Walk(const std::vector<std::string>& Parts) {
  std::vector<KeyNode*> Nodes;
  KeyNode* Node = &FRoot;
  for (size_t I = 0; I < Parts.size(); ++I) {
    auto Found = Node->Below.find(Parts[I]);
    if (Found == Node->Below.end() && Node->Is == KeyNode::State::Exists) {
      // Not looked at yet: one walk of the registry answers every level from
      // here down, and the answer is kept.
      const auto Levels = Reading([&] { return FRegistry->StoredLevels(JoinKeyPath(Parts)); });
      KeyNode* Level = Node;
      for (size_t J = I; J < Parts.size() && Level->Is == KeyNode::State::Exists; ++J) {
        KeyNode& Child = Level->Below[Parts[J]];
        if (Child.Name.empty()) {
          const bool There = J < Levels.size();
          Child.Name = There ? Levels[J] : Parts[J];
          Child.Is = There ? KeyNode::State::Exists : KeyNode::State::Missing;
        }
        Level = &Child;
      }
      Found = Node->Below.find(Parts[I]);
    }
    if (Found == Node->Below.end() || Found->second.Is == KeyNode::State::Missing) break;
    Node = &Found->second;
    Nodes.push_back(Node);
  }
  return Nodes;
}

namespace {

// The writer's message, and the reason the registry would give on the line
// after it, as the update words its failures.
std::string WithReason(const std::string& Message, const std::optional<registry::Refusal>& Refused) {
  return Refused ? Message + "\n\r" + RegistryRefusalText(*Refused) : Message;
}

}  // namespace

bool DryRunWriter::Exists(const std::string& Path) {
  // A path the registry functions refuse names no key, as for the update.
  if (registry::KeyPathRefusal(Path)) return false;
  // The update's text is ANSI, the registry access's UTF-8: the same
  // conversion the registry makes of what the update writes.
  const auto Parts = KeyPathComponents(Utf8FromAnsi(Path));
  return Walk(Parts).size() == Parts.size();
}

bool DryRunWriter::KeyPresent(const std::string& Path) {
  // Read first, so a registry that cannot be read is reported whoever asks.
  // Then as the real writer: a registry this user cannot write has no keys.
  return Exists(Path) && FMayWrite;
}

std::pair<DryRunWriter::KeyNode*, std::string> DryRunWriter::Create(const std::string& Path) {
  const auto Parts = KeyPathComponents(Utf8FromAnsi(Path));
  const auto Nodes = Walk(Parts);
  std::string Shown;
  KeyNode* Node = &FRoot;
  for (size_t I = 0; I < Parts.size(); ++I) {
    if (I < Nodes.size()) {
      Node = Nodes[I];
    } else {
      const bool ParentCreated = Node->Is == KeyNode::State::Created;
      KeyNode& Child = Node->Below[Parts[I]];
      Child.Name = Parts[I];
      Child.Is = KeyNode::State::Created;
      Node = &Child;
      FPlan->CreatedKeys.push_back({Shown + (Shown.empty() ? "" : "\\") + Node->Name, !ParentCreated});
    }
    Shown += (Shown.empty() ? "" : "\\") + Node->Name;
  }
  return {Node, Shown};
}

void DryRunWriter::MakeKey(const std::string& Path) {
  const auto Refused = registry::KeyPathRefusal(Path);
  if (!FMayWrite || Refused) throw ERegistryException(WithReason("Failed to create key " + Path, Refused));
  Create(Path);
}

bool DryRunWriter::OpenOrCreateKey(const std::string& Path) {
  FOpenKey.reset();
  FOpenRefused = registry::KeyPathRefusal(Path);
  if (!FMayWrite || FOpenRefused) return false;
  auto [Node, Display] = Create(Path);
  FOpenKey = OpenKey{Node, std::move(Display), Node->Is == KeyNode::State::Created};
  return true;
}

void DryRunWriter::PutString(const std::string& AnsiName, const std::string& AnsiValue) {
  const std::string Failed = "Failed to set data for '" + AnsiName + "'";
  if (!FOpenKey) throw ERegistryException(WithReason(Failed, FOpenRefused));
  if (const auto Refused = registry::StringValueRefusal(AnsiName, AnsiValue))
    throw ERegistryException(WithReason(Failed, Refused));
  const std::string Name = Utf8FromAnsi(AnsiName), Value = Utf8FromAnsi(AnsiValue);
  KeyNode& Key = *FOpenKey->Node;
  if (!FOpenKey->Created && !Key.ValuesRead) {
    for (RegValue& V : Reading([&] { return FRegistry->Values(FOpenKey->Display); })) {
      const std::string Stored = V.Name;
      Key.Values.Add(Stored, ValueEntry{std::move(V), std::nullopt});
    }
    Key.ValuesRead = true;
  }
  ValueEntry* Entry = Key.Values.Find(Name);
  if (Entry && Entry->Recorded) {
    FPlan->Values[*Entry->Recorded].After = Value;
    return;
  }
  UpdatePlan::ValueChange Change;
  Change.KeyPath = FOpenKey->Display;
  Change.KeyCreated = FOpenKey->Created;
  Change.Name = Entry ? Entry->Stored->Name : Name;
  Change.Before = Entry ? Entry->Stored : std::nullopt;
  Change.After = Value;
  if (Entry)
    Entry->Recorded = FPlan->Values.size();
  else
    Key.Values.Add(Name, ValueEntry{std::nullopt, FPlan->Values.size()});
  FPlan->Values.push_back(std::move(Change));
}

}  // namespace changes
