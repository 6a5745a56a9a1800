#include "registry_win.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/registry_host.h"
#include "setup/ansi_text.h"
#include "setup/exceptions.h"
#include "setup/registry_key_path.h"
#include "setup/registry_value.h"
#include "system/win32/win_text.h"
#include "win_calls.h"

namespace {

using win::KeyHandle;

// Messages are ANSI text, as the program's other messages are: a path (UTF-8
// in the registry access) is shown in the code page.
std::string FullName(const std::string& Path) {
  return "HKEY_LOCAL_MACHINE" + (Path.empty() ? "" : "\\" + AnsiFromUtf8(Path));
}

[[noreturn]] void Fail(const std::string& Path, const std::string& What, LONG Code) {
  throw ERegistryException("Registry key " + FullName(Path) + ": " + What + ": " +
                           win::ErrorMessage(static_cast<DWORD>(Code)));
}

// The components of Path, empty ones skipped, so that "A\\B\" names A\B.
std::vector<std::string> Components(const std::string& Path) { return registry::KeyPathComponents(Path); }

// Names, paths and string data are UTF-8 in the contract and UTF-16 at the
// registry's W calls, so nothing the ANSI code page lacks is lost on the way.
std::wstring WideOf(const std::string& Utf8) {
  const std::u16string Units = Utf16FromUtf8(Utf8);
  return std::wstring(Units.begin(), Units.end());
}

std::string Utf8Of(const wchar_t* Text, size_t Length) {
  return Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(Text), Length));
}

// A value from the registry's bytes: a string type's UTF-16 as UTF-8 text,
// with the bytes themselves where that text would not give them back.
RegValue FromRegistry(std::string Name, DWORD Type, const std::vector<BYTE>& Bytes, DWORD Size) {
  std::string Data(reinterpret_cast<const char*>(Bytes.data()), Size);
  if (!registry::IsStringType(Type)) return {std::move(Name), Type, std::move(Data)};
  return registry::StringValue(std::move(Name), Type, std::move(Data));
}

// Deletes the key a handle names (it needs DELETE access), as the system
// does for RegDeleteKeyExW once that has looked the name up: the one call
// that deletes a link key itself, not the key it points to. ntdll's
// NtDeleteKey, which every Windows has.
LONG DeleteKeyByHandle(HKEY Key) {
  using NtStatus = LONG;
  using DeleteCall = NtStatus(WINAPI*)(HANDLE);
  using StatusToErrorCall = ULONG(WINAPI*)(NtStatus);
  static const HMODULE Ntdll = GetModuleHandleW(L"ntdll.dll");
  static const auto Delete =
      reinterpret_cast<DeleteCall>(reinterpret_cast<void*>(Ntdll ? GetProcAddress(Ntdll, "NtDeleteKey") : nullptr));
  static const auto StatusToError = reinterpret_cast<StatusToErrorCall>(
      reinterpret_cast<void*>(Ntdll ? GetProcAddress(Ntdll, "RtlNtStatusToDosError") : nullptr));
  if (!Delete || !StatusToError) return ERROR_PROC_NOT_FOUND;
  const NtStatus Status = Delete(Key);
  return Status == 0 ? ERROR_SUCCESS : static_cast<LONG>(StatusToError(Status));
}

class Win32RegistryAccess final : public RegistryAccess {
 public:
  explicit Win32RegistryAccess(RegistryView View) : FView(ViewFlag(View)) {}

  std::optional<std::string> StoredPath(const std::string& Path) override {
    const auto Levels = StoredLevels(Path);
    if (Levels.size() != Components(Path).size()) return std::nullopt;
    return registry::JoinKeyPath(Levels);
  }

  std::vector<std::string> StoredLevels(const std::string& Path) override {
    // The registry gives a key's name in its own case only when its parent
    // lists it, so each level is looked up in its parent's listing, the
    // parent opened from the level above (not from the root again).
    const auto Parts = Components(Path);
    std::vector<std::string> Levels;
    KeyHandle Parent;
    for (size_t I = 0; I < Parts.size(); ++I) {
      if (I == 0) {
        if (!TryOpen("", KEY_ENUMERATE_SUB_KEYS, Parent)) break;
      }
      const auto Names = ListSubKeys(Parent.Get(), registry::JoinKeyPath(Levels));
      const auto Found = std::find_if(Names.begin(), Names.end(),
                                      [&](const std::string& N) { return registry::SameName(N, Parts[I]); });
      if (Found == Names.end()) break;
      Levels.push_back(*Found);
      if (I + 1 == Parts.size()) break;
      KeyHandle Child;
      const LONG Rc =
          RegOpenKeyExW(Parent.Get(), WideOf(*Found).c_str(), 0, KEY_ENUMERATE_SUB_KEYS | FView, Child.Out());
      if (Rc == ERROR_FILE_NOT_FOUND) break;
      if (Rc != ERROR_SUCCESS) Fail(registry::JoinKeyPath(Levels), "cannot open it", Rc);
      Parent.Take(Child);
    }
    return Levels;
  }

  std::vector<std::string> SubKeys(const std::string& Path) override {
    KeyHandle Key;
    Open(Path, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, Key);
    auto Names = ListSubKeys(Key.Get(), Path);
    std::stable_sort(Names.begin(), Names.end(), registry::NameLess());
    return Names;
  }

  std::vector<RegValue> Values(const std::string& Path) override {
    KeyHandle Key;
    Open(Path, KEY_QUERY_VALUE, Key);
    std::vector<RegValue> Out;
    // Buffers for the longest name (in characters) and data (in bytes), asked
    // for once (each call is a trip to the registry) and again only when a
    // value outgrew them.
    std::wstring Name;
    std::vector<BYTE> Bytes;
    const auto Size = [&] {
      DWORD MaxName = 0, MaxData = 0;
      const LONG Rc = win::Calls.RegQueryInfoKeyW(Key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, &MaxName, &MaxData, nullptr, nullptr);
      if (Rc != ERROR_SUCCESS) Fail(Path, "cannot list its values", Rc);
      Name.assign(MaxName + 1, L'\0');
      Bytes.assign(MaxData + 2, 0);
    };
    Size();
    int Retries = 0;
    for (DWORD Index = 0;; ++Index) {
      DWORD NameSize = static_cast<DWORD>(Name.size()), Type = 0, DataSize = static_cast<DWORD>(Bytes.size());
      const LONG Rc =
          win::Calls.RegEnumValueW(Key.Get(), Index, Name.data(), &NameSize, nullptr, &Type, Bytes.data(), &DataSize);
      if (Rc == ERROR_NO_MORE_ITEMS) break;
      if (Rc == ERROR_MORE_DATA) {
        // A value grew since the sizes were asked for: ask again, and never
        // for less than twice the room. A value that keeps outgrowing that
        // is a failure, not an endless loop.
        if (++Retries > 8) Fail(Path, "cannot list its values", Rc);
        const size_t NameRoom = Name.size() * 2, DataRoom = Bytes.size() * 2;
        Size();
        if (Name.size() < NameRoom) Name.assign(NameRoom, L'\0');
        if (Bytes.size() < DataRoom) Bytes.assign(DataRoom, 0);
        --Index;
        continue;
      }
      Retries = 0;
      if (Rc != ERROR_SUCCESS) Fail(Path, "cannot list its values", Rc);
      Out.push_back(FromRegistry(Utf8Of(Name.data(), NameSize), Type, Bytes, DataSize));
    }
    return Out;
  }

  std::optional<RegValue> GetValue(const std::string& Path, const std::string& Name) override {
    if (!StoredPath(Path)) return std::nullopt;
    for (RegValue& V : Values(Path))
      if (registry::SameName(V.Name, Name)) return std::move(V);
    return std::nullopt;
  }

  void CreateKey(const std::string& Path) override {
    KeyHandle Key;
    // The handle is closed at once: it needs no access of its own.
    const LONG Rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, WideOf(Path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_QUERY_VALUE | FView, nullptr, Key.Out(), nullptr);
    if (Rc != ERROR_SUCCESS) Fail(Path, "cannot create it", Rc);
  }

  void SetValue(const std::string& Path, const RegValue& Value) override {
    KeyHandle Key;
    Open(Path, KEY_SET_VALUE, Key);
    std::string Bytes = registry::RegistryBytes(Value);
    const auto Count = static_cast<DWORD>(Bytes.size());
    // For a string type the system counts a final zero the caller seems to
    // have left out: one that lies just past the data. A unit that is not
    // zero there keeps the count as given, so that data without its final
    // zero is written as it is.
    if (registry::IsStringType(Value.Type)) Bytes.append("\xFF\xFF", 2);
    const LONG Rc = RegSetValueExW(Key.Get(), WideOf(Value.Name).c_str(), 0, Value.Type,
                                   reinterpret_cast<const BYTE*>(Bytes.data()), Count);
    if (Rc != ERROR_SUCCESS) Fail(Path, "cannot set the value '" + AnsiFromUtf8(Value.Name) + "'", Rc);
  }

  bool DeleteValue(const std::string& Path, const std::string& Name) override {
    KeyHandle Key;
    if (!TryOpen(Path, KEY_SET_VALUE, Key)) return false;
    const LONG Rc = RegDeleteValueW(Key.Get(), WideOf(Name).c_str());
    if (Rc == ERROR_FILE_NOT_FOUND) return false;
    if (Rc != ERROR_SUCCESS) Fail(Path, "cannot delete the value '" + AnsiFromUtf8(Name) + "'", Rc);
    return true;
  }

  // The tree is walked by hand rather than with RegDeleteTreeW, which opens
  // the keys below as paths and so follows a registry link among them: it
  // would empty and delete the key the link points to, anywhere in the
  // registry, and leave the link. Here every level is opened as itself
  // (REG_OPTION_OPEN_LINK), so a link is deleted as the key it is and what
  // it points to stays.
  bool DeleteTree(const std::string& Path) override {
    const auto Parts = Components(Path);
    if (Parts.empty()) throw ERegistryException("Registry key " + FullName(Path) + ": the root cannot be deleted");
    KeyHandle Parent;
    // The parent's handle only names where the key is: it lists nothing.
    if (!TryOpen(registry::JoinKeyPath(Parts, Parts.size() - 1), KEY_QUERY_VALUE, Parent)) return false;
    KeyHandle Key;
    if (!OpenItself(Parent.Get(), Parts.back(), Path, Key)) return false;
    DeleteOpenTree(Key, Path);
    return true;
  }

  bool Transactional() const override { return false; }
  void Begin() override {}
  void Commit() override {}
  void Rollback() override {}

 private:
  bool TryOpen(const std::string& Path, REGSAM Access, KeyHandle& Key) {
    const auto Parts = Components(Path);
    const LONG Rc =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, WideOf(registry::JoinKeyPath(Parts)).c_str(), 0, Access | FView, Key.Out());
    if (Rc == ERROR_FILE_NOT_FOUND) return false;
    if (Rc != ERROR_SUCCESS) Fail(Path, "cannot open it", Rc);
    return true;
  }

  void Open(const std::string& Path, REGSAM Access, KeyHandle& Key) {
    if (!TryOpen(Path, Access, Key)) Fail(Path, "cannot open it", ERROR_FILE_NOT_FOUND);
  }

  // Opens the key Name below Parent for deleting it and what lies below it;
  // a link is opened as itself, not as the key it points to. False when
  // there is no such key.
  bool OpenItself(HKEY Parent, const std::string& Name, const std::string& Path, KeyHandle& Key) {
    const LONG Rc = RegOpenKeyExW(Parent, WideOf(Name).c_str(), REG_OPTION_OPEN_LINK,
                                  DELETE | KEY_ENUMERATE_SUB_KEYS | FView, Key.Out());
    if (Rc == ERROR_FILE_NOT_FOUND) return false;
    if (Rc != ERROR_SUCCESS) Fail(Path, "cannot open it", Rc);
    return true;
  }

  // Deletes the keys below Key, then Key itself, through its handle: a name
  // would be looked up again, and through a link.
  void DeleteOpenTree(KeyHandle& Key, const std::string& Path) {
    for (const std::string& Name : ListSubKeys(Key.Get(), Path)) {
      KeyHandle Below;
      const std::string BelowPath = Path + "\\" + Name;
      if (OpenItself(Key.Get(), Name, BelowPath, Below)) DeleteOpenTree(Below, BelowPath);
    }
    const LONG Rc = DeleteKeyByHandle(Key.Get());
    if (Rc != ERROR_SUCCESS) Fail(Path, "cannot delete it", Rc);
    Key.Close();
  }

  std::vector<std::string> ListSubKeys(HKEY Key, const std::string& Path) {
    std::vector<std::string> Names;
    for (DWORD Index = 0;; ++Index) {
      // Key names are at most 255 characters.
      wchar_t Name[registry::MaxKeyNameLength + 1];
      DWORD Size = static_cast<DWORD>(std::size(Name));
      const LONG Rc = RegEnumKeyExW(Key, Index, Name, &Size, nullptr, nullptr, nullptr, nullptr);
      if (Rc == ERROR_NO_MORE_ITEMS) break;
      if (Rc != ERROR_SUCCESS) Fail(Path, "cannot list its keys", Rc);
      Names.push_back(Utf8Of(Name, Size));
    }
    return Names;
  }

  REGSAM FView;
};

}  // namespace

std::unique_ptr<RegistryAccess> NewWin32RegistryAccess(RegistryView View) {
  return std::make_unique<Win32RegistryAccess>(View);
}
