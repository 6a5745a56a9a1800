#include "platform/platform.h"

#include "file_ops_win.h"
#include "platform/ini_file.h"
#include "registry_win.h"
#include "system/win32/win_text.h"

SetupServices PlatformServices(UserNotices& Notices, RegistryView View) {
  // One engine import layer per process and view, as the engine itself is per
  // process: each finds the engine through DLLPATH in its own view.
  static const std::unique_ptr<EngineImport> Engines[] = {NewEngineImport(RegistryView::Bits32),
                                                          NewEngineImport(RegistryView::Bits64)};
  static Win32FileOps Files;
  SetupServices S;
  S.NewIniReader = [](const std::string& FileName) { return NewIniFile(FileName); };
  S.NewRegistryWriter = [View] { return NewWin32RegistryWriter(View); };
  S.Files = &Files;
  S.Engine = Engines[View == RegistryView::Bits32 ? 0 : 1].get();
  S.Notices = &Notices;
  return S;
}

std::unique_ptr<RegistryAccess> NewRegistryAccess(RegistryMode, RegistryView View) {
  // Each call opens its key with the rights it needs: a read-only user fails
  // at the first write with the system's "Access is denied.".
  return NewWin32RegistryAccess(View);
}

std::string RegistryRefusalText(const registry::Refusal& Refused) {
  return win::ErrorMessage(static_cast<DWORD>(Refused.Code));
}

void SecureLibrarySearch() {
  // The program's folder, System32 and folders added with AddDllDirectory:
  // the current folder and PATH are never searched for a library loaded by
  // name. Looked up, so that a system without it still starts the program.
  using Setter = BOOL(WINAPI*)(DWORD);
  const HMODULE Kernel = GetModuleHandleW(L"kernel32.dll");
  const auto Set =
      Kernel
          ? reinterpret_cast<Setter>(reinterpret_cast<void (*)()>(GetProcAddress(Kernel, "SetDefaultDllDirectories")))
          : nullptr;
  if (Set) Set(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}
