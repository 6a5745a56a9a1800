/*
 * Wires the platform's library loader and registry access into an engine import layer.
 */
#include "platform.h"

#include "setup/engine_import_layer.h"

std::unique_ptr<EngineImport> NewEngineImport(RegistryView View) {
  // View is captured by value, so the lambda may outlive this call.
  return std::make_unique<EngineImportLayer>(NewLibraryLoader(),
                                             [View] { return NewRegistryAccess(RegistryMode::Read, View); });
}
