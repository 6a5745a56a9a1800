#include "sqlite_registry_writer.h"

#include <cstdio>
#include <utility>

#include "setup/exceptions.h"
#include "setup/registry_rules.h"

namespace {

// The writer's own message, and the store's reason on the lines after it.
std::string WithReason(const std::string& Message, const std::string& Reason) {
  return Reason.empty() ? Message : Message + "\n\r" + Reason;
}

}  // namespace

SqliteRegistryWriter::SqliteRegistryWriter(std::string StorePath) : FStorePath(std::move(StorePath)) {}

SqliteRegistryWriter::~SqliteRegistryWriter() {
  try {
    EndKey();
  } catch (const std::exception& E) {
    // Only an update that already failed leaves a key open; its own failure
    // is on its way to the user, and this one is told beside it.
    std::fprintf(stderr, "%s\n", E.what());
  }
}

void SqliteRegistryWriter::SetRootKeyLocalMachine() {
  // The store holds HKEY_LOCAL_MACHINE only, so every path already starts there.
}

void SqliteRegistryWriter::SetLazyWrite(bool Lazy) { FLazy = Lazy; }

registry::Store* SqliteRegistryWriter::OpenStore() {
  if (!FStore) {
    // A user without write access sees no keys at all, as a user without
    // full access does on Windows.
    if (!registry::StoreWritable(FStorePath)) return nullptr;
    if (!FLock) FLock.emplace(FStorePath);
    FStore = registry::Store::Open(FStorePath, registry::Store::Access::Write);
  }
  return FStore.get();
}

bool SqliteRegistryWriter::KeyPresent(const std::string& Path) {
  if (registry::KeyPathRefusal(Path)) return false;
  registry::Store* Store = OpenStore();
  return Store && Store->FindKey(Path).has_value();
}

void SqliteRegistryWriter::MakeKey(const std::string& Path) {
  // Refused as Windows' registry functions refuse it, in their words.
  if (const auto Refused = registry::KeyPathRefusal(Path))
    throw ERegistryException(WithReason("Failed to create key " + Path, Refused->Text));
  std::string Reason;
  try {
    registry::Store* Store = OpenStore();
    if (Store && Store->CreateKey(Path)) return;
  } catch (const ERegistryException& E) {
    Reason = E.Message();
  }
  throw ERegistryException(WithReason("Failed to create key " + Path, Reason));
}

bool SqliteRegistryWriter::OpenOrCreateKey(const std::string& Path) {
  EndKey();
  FOpenFailure.clear();
  if (const auto Refused = registry::KeyPathRefusal(Path)) {
    FOpenFailure = Refused->Text;
    return false;
  }
  registry::Store* Store = nullptr;
  try {
    Store = OpenStore();
    if (!Store) return false;
    Store->Begin(!FLazy);
    if (const auto Key = Store->CreateKey(Path)) {
      FOpenKey = Key;
      FOpenPath = Path;
      return true;
    }
    Store->Rollback();
  } catch (const ERegistryException& E) {
    FOpenFailure = E.Message();
    try {
      if (Store) Store->Rollback();
    } catch (const ERegistryException&) {
      // The transaction may already be gone.
    }
  }
  return false;
}

void SqliteRegistryWriter::PutString(const std::string& Name, const std::string& Value) {
  std::string Reason = FOpenFailure;
  if (FOpenKey) {
    if (const auto Refused = registry::StringValueRefusal(Name, Value))
      throw ERegistryException(WithReason("Failed to set data for '" + Name + "'", Refused->Text));
    try {
      FStore->SetValue(*FOpenKey, Name, TypeCode(RegType::String), Value);
      return;
    } catch (const ERegistryException& E) {
      Reason = E.Message();
    }
  }
  throw ERegistryException(WithReason("Failed to set data for '" + Name + "'", Reason));
}

void SqliteRegistryWriter::EndKey() {
  FOpenFailure.clear();
  if (!FOpenKey) return;
  FOpenKey.reset();
  try {
    FStore->Commit(!FLazy);
  } catch (const ERegistryException& E) {
    // A commit that did not happen must not pass for a flushed key.
    try {
      FStore->Rollback();
    } catch (const ERegistryException&) {
    }
    throw ERegistryException(WithReason("Failed to flush key " + FOpenPath, E.Message()));
  }
}
