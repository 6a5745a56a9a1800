// What the engine stand-in needs from the system it runs on: the registry it
// reads its settings from, and a look at the files and folders they name.
// Names are in the ANSI code page, as the registry holds them.
#pragma once

#include <memory>
#include <string>

#include "setup/registry_access.h"

// HKEY_LOCAL_MACHINE as the engine reads it: on Windows the view of the
// stand-in's own architecture (32-bit view for the x86 library, 64-bit view
// for the x64 one); elsewhere the registry store.
std::unique_ptr<RegistryAccess> OpenEngineSettings();
// Where OpenEngineSettings reads, for a failure record.
std::string EngineSettingsPlace();

enum class FileState { Readable, Missing, NotRegular, Unreadable };

// Whether Path names a regular file this process may read; looked at before
// it is opened, so a device or a pipe is never opened at all. Reason is the
// system's text for Missing and Unreadable.
FileState LookAtFile(const std::string& Path, std::string& Reason);
bool IsFolder(const std::string& Path);
