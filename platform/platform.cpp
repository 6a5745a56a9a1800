#include "platform.h"

#include "engine_import_layer.h"

std::unique_ptr<EngineImport> NewEngineImport() {
  return std::make_unique<EngineImportLayer>(NewLibraryLoader(), [] { return NewRegistryAccess(RegistryMode::Read); });
}
