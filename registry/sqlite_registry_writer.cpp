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

// SQLite may roll a whole transaction back when a write fails for want of
// space or on an I/O error.
const char* const RolledBack = "rolled the update back after a failed write: none of it was written";

}  // namespace

SqliteRegistryWriter::SqliteRegistryWriter(std::string StorePath) : FStorePath(std::move(StorePath)) {}

SqliteRegistryWriter::~SqliteRegistryWriter() {
  try {
    EndUpdate();
  } catch (const std::exception& E) {
    // Only a caller that never ended its update gets here.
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

registry::Store* SqliteRegistryWriter::Updating() {
  registry::Store* Store = OpenStore();
  if (!Store) return nullptr;
  if (!FUpdating) {
    Store->Begin(false);
    FUpdating = true;
  } else if (!Store->InTransaction()) {
    // Writing on would commit each write alone, after the earlier ones were lost.
    throw registry::EStoreFailure(registry::StoreText(FStorePath) + RolledBack);
  }
  return Store;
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
    registry::Store* Store = Updating();
    if (Store && Store->CreateKey(Path)) return;
  } catch (const ERegistryException& E) {
    Reason = E.Message();
  }
  throw ERegistryException(WithReason("Failed to create key " + Path, Reason));
}

bool SqliteRegistryWriter::OpenOrCreateKey(const std::string& Path) {
  EndKey();
  if (const auto Refused = registry::KeyPathRefusal(Path)) {
    FOpenFailure = Refused->Text;
    return false;
  }
  try {
    registry::Store* Store = Updating();
    if (!Store) return false;
    // A key that cannot be made leaves the update's earlier writes alone.
    if (const auto Key = Store->CreateKey(Path)) {
      FOpenKey = Key;
      return true;
    }
  } catch (const ERegistryException& E) {
    FOpenFailure = E.Message();
  }
  return false;
}

void SqliteRegistryWriter::PutString(const std::string& Name, const std::string& Value) {
  std::string Reason = FOpenFailure;
  if (FOpenKey) {
    if (const auto Refused = registry::StringValueRefusal(Name, Value))
      throw ERegistryException(WithReason("Failed to set data for '" + Name + "'", Refused->Text));
    try {
      Updating()->SetValue(*FOpenKey, Name, TypeCode(RegType::String), Value);
      return;
    } catch (const ERegistryException& E) {
      Reason = E.Message();
    }
  }
  throw ERegistryException(WithReason("Failed to set data for '" + Name + "'", Reason));
}

void SqliteRegistryWriter::EndKey() {
  FOpenFailure.clear();
  FOpenKey.reset();
}

void SqliteRegistryWriter::EndUpdate() {
  EndKey();
  if (!FUpdating) return;
  FUpdating = false;
  if (!FStore->InTransaction())
    throw ERegistryException(WithReason("Failed to flush the update", registry::StoreText(FStorePath) + RolledBack));
  try {
    FStore->Commit(!FLazy);
  } catch (const ERegistryException& E) {
    // A commit that did not happen must not pass for a written update.
    try {
      FStore->Rollback();
    } catch (const ERegistryException&) {
    }
    throw ERegistryException(WithReason("Failed to flush the update", E.Message()));
  }
}
