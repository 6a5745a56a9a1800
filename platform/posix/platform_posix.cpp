#include "platform/platform.h"

#include "file_ops_posix.h"
#include "platform/ini_file.h"
#include "registry/registry_store.h"
#include "registry/sqlite_registry_access.h"
#include "registry/sqlite_registry_writer.h"

SetupServices PlatformServices(UserNotices& Notices, RegistryView View) {
  // One engine import layer per process, as the engine itself is per process;
  // the store has one view.
  static const std::unique_ptr<EngineImport> Engine = NewEngineImport(View);
  static PosixFileOps Files;
  SetupServices S;
  S.NewIniReader = [](const std::string& FileName) { return NewIniFile(FileName); };
  S.NewRegistryWriter = []() -> std::unique_ptr<RegistryWriter> {
    return std::make_unique<SqliteRegistryWriter>(registry::DefaultStorePath());
  };
  S.Files = &Files;
  S.Engine = Engine.get();
  S.Notices = &Notices;
  return S;
}

std::unique_ptr<RegistryAccess> NewRegistryAccess(RegistryMode Mode, RegistryView) {
  return NewSqliteRegistryAccess(registry::DefaultStorePath(), Mode == RegistryMode::Read
                                                                   ? registry::Store::Access::Read
                                                                   : registry::Store::Access::Write);
}

std::string RegistryRefusalText(const registry::Refusal& Refused) { return Refused.Text; }

void SecureLibrarySearch() {}
