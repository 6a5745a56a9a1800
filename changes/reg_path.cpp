#include "reg_path.h"

#include "setup/ascii.h"

namespace changes {

namespace {

// Roots the registry has but this store does not keep: named so the refusal
// can say which root was given.
const char* const OtherRoots[] = {
    "HKEY_CURRENT_USER",   "HKCU", "HKEY_CLASSES_ROOT",     "HKCR",          "HKEY_USERS", "HKU",
    "HKEY_CURRENT_CONFIG", "HKCC", "HKEY_PERFORMANCE_DATA", "HKEY_DYN_DATA",
};

}  // namespace

std::optional<std::string> ParseKeyArgument(const std::string& Argument, std::string& Error) {
  const auto Slash = Argument.find('\\');
  const std::string Root = AsciiLower(Argument.substr(0, Slash));
  const std::string Below = Slash == std::string::npos ? std::string() : Argument.substr(Slash + 1);
  if (Root == "hkey_local_machine" || Root == "hklm") return Below;
  for (const char* Other : OtherRoots)
    if (Root == AsciiLower(Other)) {
      Error = "only HKEY_LOCAL_MACHINE (HKLM) is kept in this registry, not " + Argument.substr(0, Slash);
      return std::nullopt;
    }
  Error = "a key must start with HKEY_LOCAL_MACHINE\\ or HKLM\\: " + Argument;
  return std::nullopt;
}

namespace {
constexpr const char* Wow6432Node = "WOW6432Node";
}

std::string FileKeyPath(const std::string& Path, bool Wow) {
  auto Parts = KeyPathComponents(Path);
  if (!Wow || Parts.empty() || !registry::SameName(Parts[0], "SOFTWARE")) return Path;
  Parts.insert(Parts.begin() + 1, Wow6432Node);
  return JoinKeyPath(Parts);
}

std::string ViewKeyPath(const std::string& Path, bool Wow) {
  auto Parts = KeyPathComponents(Path);
  if (!Wow || Parts.size() < 2 || !registry::SameName(Parts[0], "SOFTWARE") ||
      !registry::SameName(Parts[1], Wow6432Node))
    return Path;
  Parts.erase(Parts.begin() + 1);
  return JoinKeyPath(Parts);
}

std::string FullKeyName(const std::string& Path) {
  return Path.empty() ? std::string(LocalMachine) : std::string(LocalMachine) + "\\" + Path;
}

}  // namespace changes
