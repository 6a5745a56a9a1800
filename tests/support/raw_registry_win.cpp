#include <windows.h>

#include <stdexcept>
#include <vector>

#include "platform/win32/registry_win.h"
#include "raw_registry.h"
#include "system/win32/win_text.h"

namespace testing_support {

void SetRawValue(const std::string& Key, const std::string& Name, const RawValue& Value) {
  win::KeyHandle Handle;
  LONG Rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, win::Wide(Key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE | ViewFlag(DefaultRegistryView), nullptr, Handle.Out(), nullptr);
  // The system counts a string's final zero when one lies just past the data
  // (the caller forgot it): what follows here is no zero, so exactly these
  // bytes are written.
  const std::string Padded = Value.Bytes + "\xFF\xFF";
  if (Rc == ERROR_SUCCESS)
    Rc = RegSetValueExW(Handle.Get(), win::Wide(Name).c_str(), 0, Value.Type,
                        reinterpret_cast<const BYTE*>(Padded.data()), static_cast<DWORD>(Value.Bytes.size()));
  if (Rc != ERROR_SUCCESS)
    throw std::runtime_error("cannot set " + Key + " " + Name + ": " + win::ErrorMessage(static_cast<DWORD>(Rc)));
}

std::optional<RawValue> GetRawValue(const std::string& Key, const std::string& Name) {
  win::KeyHandle Handle;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, win::Wide(Key).c_str(), 0, KEY_QUERY_VALUE | ViewFlag(DefaultRegistryView),
                    Handle.Out()) != ERROR_SUCCESS)
    return std::nullopt;
  const std::wstring WideName = win::Wide(Name);
  DWORD Type = 0, Size = 0;
  if (RegQueryValueExW(Handle.Get(), WideName.c_str(), nullptr, &Type, nullptr, &Size) != ERROR_SUCCESS)
    return std::nullopt;
  std::vector<BYTE> Bytes(Size + 1);
  const LONG Rc = RegQueryValueExW(Handle.Get(), WideName.c_str(), nullptr, &Type, Bytes.data(), &Size);
  if (Rc != ERROR_SUCCESS)
    throw std::runtime_error("cannot read " + Key + " " + Name + ": " + win::ErrorMessage(static_cast<DWORD>(Rc)));
  return RawValue{Type, std::string(reinterpret_cast<const char*>(Bytes.data()), Size)};
}

}  // namespace testing_support
