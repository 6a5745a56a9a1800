#include "platform.h"

#include "fileops_win.h"
#include "ini_file.h"
#include "registry_win.h"

SetupServices PlatformServices(UserNotices& Notices) {
  // One engine import layer per process, as the engine itself is per process.
  static const std::unique_ptr<EngineImport> Engine = NewEngineImport();
  static Win32FileOps Files;
  SetupServices S;
  S.NewIniReader = [](const std::string& FileName) { return NewIniFile(FileName); };
  S.NewRegistryWriter = [] { return NewWin32RegistryWriter(CurrentRegistryView()); };
  S.Files = &Files;
  S.Engine = Engine.get();
  S.Notices = &Notices;
  return S;
}

std::unique_ptr<RegistryAccess> NewRegistryAccess(RegistryMode) {
  // Each call opens its key with the rights it needs: a read-only user fails
  // at the first write with the system's "Access is denied.".
  return NewWin32RegistryAccess(CurrentRegistryView());
}

void SecureLibrarySearch() {
  // The program's folder, System32 and folders added with AddDllDirectory:
  // the current folder and PATH are never searched for a library loaded by name.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}
