#include "platform/registry_host.h"

#include "registry/store_location_posix.h"

namespace {

class StoreUpdateUnit final : public RegistryUpdateUnit {
 public:
  explicit StoreUpdateUnit(const std::string& StorePath) : FLock(StorePath) {}

 private:
  registry::UpdateLock FLock;
};

}  // namespace

const char* RegistryHelp() {
  return "The registry is a store of its own: $OMBRINE_REGISTRY when set, else\n"
         "${XDG_DATA_HOME:-$HOME/.local/share}/ombrine/registry.db.\n";
}

// One store, without views.
std::optional<RegistryView> RegistryViewOfBits(int) { return std::nullopt; }

std::optional<std::string> RegistryNotWritable(RegistryView) {
  const std::string Path = registry::DefaultStorePath();
  if (registry::StoreWritable(Path)) return std::nullopt;
  std::string Text = "the registry store " + Path + " is not writable for this user";
  // The store itself may be, while a file its writers share is not.
  if (const auto Shared = registry::SharedFileNotWritable(Path); Shared && registry::WritableByThisUser(Path))
    Text += ": " + *Shared + ", which every writer of the store shares, is not";
  return Text;
}

bool RegistryHasViews() { return false; }

std::vector<std::string> RegistryFiles() { return registry::StoreFiles(registry::DefaultStorePath()); }

std::unique_ptr<RegistryUpdateUnit> HoldRegistryForUpdate(RegistryView) {
  const std::string Path = registry::DefaultStorePath();
  // A store this user cannot write is not locked: nothing would be written.
  if (!registry::StoreWritable(Path)) return nullptr;
  return std::make_unique<StoreUpdateUnit>(Path);
}
