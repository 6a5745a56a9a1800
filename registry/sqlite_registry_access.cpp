#include "sqlite_registry_access.h"

#include <filesystem>
#include <system_error>

#include "exceptions.h"

namespace {

class SqliteRegistryAccess final : public RegistryAccess {
 public:
  SqliteRegistryAccess(std::string StorePath, registry::Store::Access Mode)
      : FStorePath(std::move(StorePath)), FMode(Mode) {}

  std::optional<std::string> StoredPath(const std::string& Path) override {
    const auto Parts = registry::SplitKeyPath(Path);
    if (!Parts) return std::nullopt;
    const auto Levels = StoredLevels(Path);
    if (Levels.size() != Parts->size()) return std::nullopt;
    return registry::JoinKeyPath(Levels);
  }

  std::vector<std::string> StoredLevels(const std::string& Path) override {
    const auto Parts = registry::SplitKeyPath(Path);
    std::vector<std::string> Levels;
    if (!Parts) return Levels;
    registry::Store* S = Store();
    if (!S) {
      // What a new store holds: the root and SOFTWARE.
      if (!Parts->empty() && registry::SameName((*Parts)[0], "SOFTWARE")) Levels.push_back("SOFTWARE");
      return Levels;
    }
    registry::KeyId Key = registry::Store::Root;
    for (const std::string& Part : *Parts) {
      // Each level below the one found: the walk is as long as the path.
      const auto Found = S->SubKey(Key, Part);
      if (!Found) break;
      Key = *Found;
      Levels.push_back(S->KeyName(Key));
    }
    return Levels;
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

  std::string FStorePath;
  registry::Store::Access FMode;
  std::unique_ptr<registry::Store> FStore;
  bool FMissing = false;
};

}  // namespace

std::unique_ptr<RegistryAccess> NewSqliteRegistryAccess(const std::string& StorePath, registry::Store::Access Mode) {
  return std::make_unique<SqliteRegistryAccess>(StorePath, Mode);
}
