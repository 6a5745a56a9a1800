// The real registry: the registry writer (registry_writer_win.cpp) and the
// registry access (registry_access_win.cpp) over the Win32 registry
// functions, in the view the KVX engine reads, and what the two share.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/registry_host.h"
#include "setup/registry_access.h"
#include "setup/registry_writer.h"

// RegistryView (registry_host.h): the usual KVX engine is a 32-bit library,
// so it reads the 32-bit view (WOW6432Node); on 32-bit Windows there is only
// one view and the choice makes no difference.

// The flag that selects View in a registry call's access mask.
inline REGSAM ViewFlag(RegistryView View) { return View == RegistryView::Bits32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY; }

namespace win {

// Closes the key when it goes out of scope.
class KeyHandle {
 public:
  KeyHandle() = default;
  ~KeyHandle() { Close(); }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;

  HKEY* Out() {
    Close();
    return &FKey;
  }
  HKEY Get() const { return FKey; }
  // Closes this key and holds Other's instead.
  void Take(KeyHandle& Other) {
    Close();
    FKey = Other.FKey;
    Other.FKey = nullptr;
  }
  explicit operator bool() const { return FKey != nullptr; }
  void Close() {
    if (FKey) RegCloseKey(FKey);
    FKey = nullptr;
  }

 private:
  HKEY FKey = nullptr;
};

}  // namespace win

// The registry functions the writer creates keys and flushes them with: the
// system's own, unless a test counts or fails them.
struct Win32WriterCalls {
  decltype(&RegCreateKeyExA) CreateKey = RegCreateKeyExA;
  decltype(&RegFlushKey) FlushKey = RegFlushKey;
};

// What an update asks of a key it writes: read it, set its values, make keys
// below it. Not KEY_ALL_ACCESS, which also asks to change the key's owner and
// permissions and so fails for a user who may write the key but no more.
constexpr REGSAM KeyUpdateAccess = KEY_READ | KEY_WRITE;

std::unique_ptr<RegistryWriter> NewWin32RegistryWriter(RegistryView View, const Win32WriterCalls& Calls = {});
std::unique_ptr<RegistryAccess> NewWin32RegistryAccess(RegistryView View);

// The machine-wide lock every update of the registry holds, named Name
// (Global\OmbrineRegistryUpdate), opened with only the rights it needs to
// wait, release and check it; made, when it is not there, so that only the
// administrators and the system may take or change it. Raises
// ERegistryException naming Name when it cannot be opened, or when it exists
// with an owner other than the administrators or the system.
HANDLE OpenUpdateMutex(const wchar_t* Name);
