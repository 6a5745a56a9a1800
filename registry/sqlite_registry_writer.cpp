#include "sqlite_registry_writer.h"

#include <utility>

#include "exceptions.h"

SqliteRegistryWriter::SqliteRegistryWriter(std::string StorePath) : FStorePath(std::move(StorePath)) {}

SqliteRegistryWriter::~SqliteRegistryWriter() {
  try {
    EndKey();
  } catch (const std::exception&) {
    // A destructor cannot report; the store stays consistent either way.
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
    if (!registry::Store::Writable(FStorePath)) return nullptr;
    FStore = registry::Store::Open(FStorePath, registry::Store::Access::Write);
  }
  return FStore.get();
}

bool SqliteRegistryWriter::KeyPresent(const std::string& Path) {
  registry::Store* Store = OpenStore();
  return Store && Store->FindKey(Path).has_value();
}

void SqliteRegistryWriter::MakeKey(const std::string& Path) {
  try {
    registry::Store* Store = OpenStore();
    if (Store && Store->CreateKey(Path)) return;
  } catch (const ERegistryException&) {
    // Reported below with the writer's own message.
  }
  throw ERegistryException("Failed to create key " + Path);
}

bool SqliteRegistryWriter::OpenOrCreateKey(const std::string& Path) {
  EndKey();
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
  } catch (const ERegistryException&) {
    try {
      if (Store) Store->Rollback();
    } catch (const ERegistryException&) {
      // The transaction may already be gone.
    }
  }
  return false;
}

void SqliteRegistryWriter::PutString(const std::string& Name, const std::string& Value) {
  if (FOpenKey) {
    try {
      FStore->SetValue(*FOpenKey, Name, registry::REG_SZ, Value);
      return;
    } catch (const ERegistryException&) {
      // Reported below with the writer's own message.
    }
  }
  throw ERegistryException("Failed to set data for '" + Name + "'");
}

void SqliteRegistryWriter::EndKey() {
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
    throw ERegistryException("Failed to flush key " + FOpenPath + "\n\r" + E.Message());
  }
}
