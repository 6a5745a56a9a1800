// Registry key paths as the command-line tool takes and shows them: the root
// named in full or short, and the path below it split into components.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/registry_host.h"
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

// Where a key path below the root lies: the path in its view, and the view.
struct ViewedKeyPath {
  std::string Path;
  // nullopt: the key is the same in every view (outside SOFTWARE, the only
  // part the views keep apart), or the registry has one view.
  std::optional<RegistryView> View;
};

// How registry files name the keys of the views, as the registry editor of a
// 64-bit Windows (a 64-bit program) reads them, so that a file means the same
// keys to it, to this program in either view and to a 32-bit build. With
// TwoViews (RegistryHasViews()): a path at or below SOFTWARE\WOW6432Node is
// the 32-bit view's, that level taken out; any other path at or below
// SOFTWARE is the 64-bit view's; a path outside SOFTWARE is the same key in
// both. Without (a 32-bit Windows, the store off Windows): the path as it is.
ViewedKeyPath KeyPathOfFile(const std::string& FilePath, bool TwoViews);
// And back: Path in View as such a file names it (KeyPathOfFile reads it
// back as Path in View, or as a key the same in every view).
std::string FileKeyPath(const std::string& Path, RegistryView View, bool TwoViews);

// "32-bit view" or "64-bit view".
const char* ViewName(RegistryView View);

// "HKEY_LOCAL_MACHINE" followed by "\" and Path when Path is not empty.
std::string FullKeyName(const std::string& Path);

}  // namespace changes
