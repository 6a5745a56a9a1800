#include "sqlite_registry_access.h"

#include <filesystem>
#include <system_error>

#include "ascii.h"
#include "exceptions.h"

namespace {

class SqliteRegistryAccess final : public RegistryAccess {
 public:
  SqliteRegistryAccess(std::string StorePath, registry::Store::Access Mode)
      : FStorePath(std::move(StorePath)), FMode(Mode) {}

  std::optional<std::string> StoredPath(const std::string& Path) override {
    const auto Parts = registry::SplitKeyPath(Path);
    if (!Parts) return std::nullopt;
    registry::Store* S = Store();
    if (!S) return NewStorePath(*Parts);
    std::string Shown;
    registry::KeyId Key = registry::Store::Root;
    for (const std::string& Part : *Parts) {
      Shown += (Shown.empty() ? "" : "\\") + Part;
      const auto Found = S->FindKey(Shown);
      if (!Found) return std::nullopt;
      Key = *Found;
      // The stored name replaces the one asked for, so the next level is
      // looked up below the key as the store keeps it.
      Shown.replace(Shown.size() - Part.size(), Part.size(), S->KeyName(Key));
    }
    return Shown;
  }

  std::vector<std::string> SubKeys(const std::string& Path) override {
    registry::Store* S = Store();
    if (!S) {
      const auto Shown = StoredPath(Path);
      if (!Shown) FailMissing(Path);
      return Shown->empty() ? std::vector<std::string>{"SOFTWARE"} : std::vector<std::string>{};
    }
    std::vector<std::string> Names;
    for (auto& [Name, Id] : S->SubKeys(Existing(*S, Path))) Names.push_back(std::move(Name));
    return Names;
  }

  std::vector<RegValue> Values(const std::string& Path) override {
    registry::Store* S = Store();
    if (!S) {
      if (!StoredPath(Path)) FailMissing(Path);
      return {};
    }
    return S->Values(Existing(*S, Path));
  }

  std::optional<RegValue> GetValue(const std::string& Path, const std::string& Name) override {
    registry::Store* S = Store();
    if (!S) return std::nullopt;
    const auto Key = S->FindKey(Path);
    if (!Key) return std::nullopt;
    return S->GetValue(*Key, Name);
  }

  void CreateKey(const std::string& Path) override {
    if (!Writer().CreateKey(Path)) throw ERegistryException("cannot create key " + FullName(Path));
  }

  void SetValue(const std::string& Path, const RegValue& Value) override {
    registry::Store& S = Writer();
    S.SetValue(Existing(S, Path), Value.Name, Value.Type, Value.Data);
  }

  bool DeleteValue(const std::string& Path, const std::string& Name) override {
    registry::Store& S = Writer();
    const auto Key = S.FindKey(Path);
    return Key && S.DeleteValue(*Key, Name);
  }

  bool DeleteTree(const std::string& Path) override {
    const auto Parts = registry::SplitKeyPath(Path);
    if (Parts && Parts->empty()) throw ERegistryException(FullName(Path) + ": the root cannot be deleted");
    return Writer().DeleteKey(Path);
  }

  bool Transactional() const override { return true; }
  void Begin() override { Writer().Begin(); }
  void Commit() override { Writer().Commit(); }
  void Rollback() override { Writer().Rollback(); }

 private:
  static std::string FullName(const std::string& Path) {
    return "HKEY_LOCAL_MACHINE" + (Path.empty() ? "" : "\\" + Path);
  }
  [[noreturn]] static void FailMissing(const std::string& Path) {
    throw ERegistryException("key not found: " + FullName(Path));
  }

  // The store, opened at the first use; nullptr for reading a store not made yet.
  registry::Store* Store() {
    if (!FStore && !FMissing) {
      std::error_code Error;
      if (FMode == registry::Store::Access::Read && !std::filesystem::exists(FStorePath, Error) && !Error)
        FMissing = true;
      else
        FStore = registry::Store::Open(FStorePath, FMode);
    }
    return FStore.get();
  }

  registry::Store& Writer() {
    if (FMode != registry::Store::Access::Write)
      throw ERegistryException("Registry store " + FStorePath + ": opened for reading only");
    return *Store();
  }

  registry::KeyId Existing(registry::Store& S, const std::string& Path) {
    const auto Key = S.FindKey(Path);
    if (!Key) FailMissing(Path);
    return *Key;
  }

  // What a new store holds: the root and SOFTWARE.
  static std::optional<std::string> NewStorePath(const std::vector<std::string>& Parts) {
    if (Parts.empty()) return std::string();
    if (Parts.size() == 1 && AsciiLower(Parts[0]) == "software") return std::string("SOFTWARE");
    return std::nullopt;
  }

  std::string FStorePath;
  registry::Store::Access FMode;
  std::unique_ptr<registry::Store> FStore;
  bool FMissing = false;
};

}  // namespace

std::unique_ptr<RegistryAccess> NewSqliteRegistryAccess(const std::string& StorePath, registry::Store::Access Mode) {
  return std::make_unique<SqliteRegistryAccess>(StorePath, Mode);
}
