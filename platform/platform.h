// The services of this platform for the setup object, and its registry for
// the programs that read and write keys directly.
#pragma once

#include <memory>

#include "registry_host.h"
#include "setup/engine_import.h"
#include "setup/library_loader.h"
#include "setup/registry_access.h"
#include "setup/registry_rules.h"
#include "setup/services.h"

// The INI reader, registry writer, file operations and engine import layer
// of this platform, the writer writing View and the engine import reading
// DLLPATH there; Notices shows the setup object's messages and must outlive
// every use of the result.
SetupServices PlatformServices(UserNotices& Notices, RegistryView View);

enum class RegistryMode { Read, Write };

// HKEY_LOCAL_MACHINE for direct access: off Windows the store at
// registry::DefaultStorePath() (a store not made yet reads as a new one,
// without being made); on Windows the real registry, in View.
std::unique_ptr<RegistryAccess> NewRegistryAccess(RegistryMode Mode, RegistryView View);

// How this system words a refusal of its registry functions: the system's
// own message for the code on Windows; elsewhere Windows' English text, so a
// dry run fails in the words the update would use.
std::string RegistryRefusalText(const registry::Refusal& Refused);

// This system's library loader (dlopen, or LoadLibraryExW on Windows).
std::unique_ptr<LibraryLoader> NewLibraryLoader();
// A new engine import layer over this system's loader; it reads DLLPATH
// through NewRegistryAccess(RegistryMode::Read, View).
std::unique_ptr<EngineImport> NewEngineImport(RegistryView View);

// Makes every library this process loads by name come from the program's
// folder or the system's, never from the current folder. A program calls it
// first thing; off Windows the loader never looks there unasked, and it does
// nothing.
void SecureLibrarySearch();
