// Registry key paths as the command-line tool takes and shows them: the root
// named in full or short, and the path below it split into components.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ascii.h"  // the store's name comparison, used with these paths

namespace cli {

inline constexpr const char* LocalMachine = "HKEY_LOCAL_MACHINE";

// A key argument such as "HKEY_LOCAL_MACHINE\SOFTWARE\Halvorn" or
// "HKLM\SOFTWARE\Halvorn" (the root in any case). Returns the path below the
// root (possibly empty, for the root itself), or nullopt with Error set when
// the argument names another root or none.
std::optional<std::string> ParseKeyArgument(const std::string& Argument, std::string& Error);

// The components of a path below the root, split at backslashes with empty
// components skipped, as the store splits them.
std::vector<std::string> SplitKeyPath(const std::string& Path);

// True when the store refuses the path: a leading backslash, a component over
// 255 characters, or more than 512 levels.
bool KeyPathRefused(const std::string& Path);

// The components joined with backslashes (no leading or trailing one).
std::string JoinKeyPath(const std::vector<std::string>& Components);

// "HKEY_LOCAL_MACHINE" followed by "\" and Path when Path is not empty.
std::string FullKeyName(const std::string& Path);

}  // namespace cli
