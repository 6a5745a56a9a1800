#include "sqlite_registry_access.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "setup/ansi_text.h"
#include "setup/exceptions.h"
#include "setup/registry_value.h"

namespace {

// The store keeps Windows-1252 text; the contract speaks UTF-8. Reads convert
// every name and every string's data (exact: each byte has a character of its
// own, so a string's data always gives its bytes back); writes convert back,
// and refuse what Windows-1252 cannot hold.
RegValue FromStore(RegValue Value) {
  Value.Name = Utf8FromAnsi(Value.Name);
  if (registry::IsStringType(Value.Type)) Value.Data = Utf8FromAnsi(Value.Data);
  return Value;
}

// The first character of Text the store's Windows-1252 lacks, as U+XXXX.
std::string FirstMissing(const std::string& Text) {
  const std::u16string Units = Utf16FromUtf8(Text);
  for (size_t I = 0; I < Units.size(); ++I) {
    const bool Pair = Units[I] >= 0xD800 && Units[I] <= 0xDBFF && I + 1 < Units.size() && Units[I + 1] >= 0xDC00 &&
                      Units[I + 1] <= 0xDFFF;
    if (!Pair && ExactAnsiFromUtf16(std::u16string_view(&Units[I], 1))) continue;
    const unsigned long Code = Pair ? 0x10000 + ((Units[I] - 0xD800ul) << 10) + (Units[I + 1] - 0xDC00ul)
                                    : static_cast<unsigned long>(Units[I]);
    char Buf[16];
    std::snprintf(Buf, sizeof Buf, "U+%04lX", Code);
    return Buf;
  }
  return "a byte that is not UTF-8";
}

// Text for the store, or a refusal that names What and the character.
std::string ToStore(const std::string& Text, const std::string& What) {
  if (auto Bytes = ExactAnsiFromUtf8(Text)) return std::move(*Bytes);
  throw ERegistryException(What + ": the registry store holds Windows-1252 text, which has no " + FirstMissing(Text) +
                           "; nothing was written");
}

class SqliteRegistryAccess final : public RegistryAccess {
 public:
  SqliteRegistryAccess(std::string StorePath, registry::Store::Access Mode)
      : FStorePath(std::move(StorePath)), FMode(Mode) {}

  std::optional<std::string> StoredPath(const std::string& Path) override {
    const auto Parts = registry::SplitUtf8KeyPath(Path);
    if (!Parts) return std::nullopt;
    const auto Levels = StoredLevels(Path);
    if (Levels.size() != Parts->size()) return std::nullopt;
    return registry::JoinKeyPath(Levels);
  }

  std::vector<std::string> StoredLevels(const std::string& Path) override {
    const auto Parts = registry::SplitUtf8KeyPath(Path);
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
      // A name Windows-1252 cannot hold names no key of the store.
      const auto Name = ExactAnsiFromUtf8(Part);
      if (!Name) break;
      // Each level below the one found: the walk is as long as the path.
      const auto Found = S->SubKey(Key, *Name);
      if (!Found) break;
      Key = *Found;
      Levels.push_back(Utf8FromAnsi(S->KeyName(Key)));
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
    for (auto& [Name, Id] : S->SubKeys(Existing(*S, Path))) Names.push_back(Utf8FromAnsi(Name));
    // In the registry's order, which the store's folded (lower-case) names do not give.
    std::stable_sort(Names.begin(), Names.end(), registry::NameLess());
    return Names;
  }

  std::vector<RegValue> Values(const std::string& Path) override {
    registry::Store* S = Store();
    if (!S) {
      if (!StoredPath(Path)) FailMissing(Path);
      return {};
    }
    std::vector<RegValue> Out;
    for (RegValue& V : S->Values(Existing(*S, Path))) Out.push_back(FromStore(std::move(V)));
    return Out;
  }

  std::optional<RegValue> GetValue(const std::string& Path, const std::string& Name) override {
    registry::Store* S = Store();
    if (!S) return std::nullopt;
    const auto Key = Find(*S, Path);
    const auto StoreName = ExactAnsiFromUtf8(Name);
    if (!Key || !StoreName) return std::nullopt;
    auto Value = S->GetValue(*Key, *StoreName);
    if (!Value) return std::nullopt;
    return FromStore(std::move(*Value));
  }

  void CreateKey(const std::string& Path) override {
    const std::string StorePath = ToStore(Path, "cannot create key " + FullName(Path));
    if (!Writer().CreateKey(StorePath)) throw ERegistryException("cannot create key " + FullName(Path));
  }

  void SetValue(const std::string& Path, const RegValue& Value) override {
    const std::string What = "cannot set the value '" + AnsiFromUtf8(Value.Name) + "' of " + FullName(Path);
    const std::string Name = ToStore(Value.Name, What);
    const bool Text = registry::IsStringType(Value.Type);
    // The store keeps a string's text, its final zero implied: UTF-16 bytes
    // that are not whole text (an odd number, no final zero) have no place
    // in it.
    if (Text && Value.Utf16Le)
      throw ERegistryException(What + ": its " + std::to_string(Value.Utf16Le->size()) +
                               " bytes of UTF-16 data are not whole text (an odd number of bytes, or no final zero), "
                               "and the registry store keeps string data as text; nothing was written");
    const std::string Data = Text ? ToStore(Value.Data, What) : Value.Data;
    registry::Store& S = Writer();
    S.SetValue(Existing(S, Path), Name, Value.Type, Data);
  }

  bool DeleteValue(const std::string& Path, const std::string& Name) override {
    registry::Store& S = Writer();
    const auto Key = Find(S, Path);
    const auto StoreName = ExactAnsiFromUtf8(Name);
    return Key && StoreName && S.DeleteValue(*Key, *StoreName);
  }

  bool DeleteTree(const std::string& Path) override {
    const auto Parts = registry::SplitUtf8KeyPath(Path);
    if (Parts && Parts->empty()) throw ERegistryException(FullName(Path) + ": the root cannot be deleted");
    registry::Store& S = Writer();
    const auto StorePath = ExactAnsiFromUtf8(Path);
    return StorePath && S.DeleteKey(*StorePath);
  }

  bool Transactional() const override { return true; }
  void Begin() override { Writer().Begin(); }
  void Commit() override { Writer().Commit(); }
  void Rollback() override { Writer().Rollback(); }

 private:
  // Messages are ANSI text, as the program's other messages are.
  static std::string FullName(const std::string& Path) {
    return "HKEY_LOCAL_MACHINE" + (Path.empty() ? "" : "\\" + AnsiFromUtf8(Path));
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

  // The key at the UTF-8 Path; nullopt also when the store could hold no such name.
  static std::optional<registry::KeyId> Find(registry::Store& S, const std::string& Path) {
    const auto StorePath = ExactAnsiFromUtf8(Path);
    if (!StorePath) return std::nullopt;
    return S.FindKey(*StorePath);
  }

  registry::KeyId Existing(registry::Store& S, const std::string& Path) {
    const auto Key = Find(S, Path);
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
