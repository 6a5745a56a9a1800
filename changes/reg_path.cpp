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

bool IsSoftware(const std::vector<std::string>& Parts) {
  return !Parts.empty() && registry::SameName(Parts[0], "SOFTWARE");
}

}  // namespace

ViewedKeyPath KeyPathOfFile(const std::string& FilePath, bool TwoViews) {
  auto Parts = KeyPathComponents(FilePath);
  if (!TwoViews || !IsSoftware(Parts)) return {FilePath, std::nullopt};
  if (Parts.size() < 2 || !registry::SameName(Parts[1], Wow6432Node)) return {FilePath, RegistryView::Bits64};
  Parts.erase(Parts.begin() + 1);
  return {JoinKeyPath(Parts), RegistryView::Bits32};
}

std::string FileKeyPath(const std::string& Path, RegistryView View, bool TwoViews) {
  auto Parts = KeyPathComponents(Path);
  if (!TwoViews || View != RegistryView::Bits32 || !IsSoftware(Parts)) return Path;
  Parts.insert(Parts.begin() + 1, Wow6432Node);
  return JoinKeyPath(Parts);
}

const char* ViewName(RegistryView View) { return View == RegistryView::Bits32 ? "32-bit view" : "64-bit view"; }

std::string FullKeyName(const std::string& Path) {
  return Path.empty() ? std::string(LocalMachine) : std::string(LocalMachine) + "\\" + Path;
}

}  // namespace changes
