// Registry key paths as the command-line tool takes and shows them: the root
// named in full or short, and the path below it split into components.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "setup/registry_key_path.h"

namespace changes {

inline constexpr const char* LocalMachine = "HKEY_LOCAL_MACHINE";

// A key argument such as "HKEY_LOCAL_MACHINE\SOFTWARE\Halvorn" or
// "HKLM\SOFTWARE\Halvorn" (the root in any case). Returns the path below the
// root (possibly empty, for the root itself), or nullopt with Error set when
// the argument names another root or none.
std::optional<std::string> ParseKeyArgument(const std::string& Argument, std::string& Error);

// Splitting, joining and comparing the path below the root: the registry's
// own rules, shared with the store.
using registry::JoinKeyPath;
using registry::KeyPathComponents;
using registry::KeyPathRefused;

// A path below the root as a registry file names it, and back. On a 64-bit
// Windows the 32-bit view's SOFTWARE is SOFTWARE\WOW6432Node in Windows' own
// registry editor: with Wow (RegistryFilesNameThe32BitView(View)), FileKeyPath
// puts that level in after SOFTWARE and ViewKeyPath takes it out again; a
// path not below SOFTWARE\WOW6432Node stays as it is. Without Wow both
// return Path unchanged.
std::string FileKeyPath(const std::string& Path, bool Wow);
std::string ViewKeyPath(const std::string& Path, bool Wow);

// "HKEY_LOCAL_MACHINE" followed by "\" and Path when Path is not empty.
std::string FullKeyName(const std::string& Path);

}  // namespace changes
