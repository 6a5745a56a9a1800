#include <windows.h>

#include "engine_system.h"
#include "platform/win32/registry_win.h"
#include "system/win32/win_text.h"

namespace {

bool IsMissing(DWORD Code) {
  return Code == ERROR_FILE_NOT_FOUND || Code == ERROR_PATH_NOT_FOUND || Code == ERROR_INVALID_NAME;
}

}  // namespace

// The view a real engine of this build's architecture reads: a 32-bit library
// sees the 32-bit view (WOW6432Node on 64-bit Windows), a 64-bit one the
// 64-bit view. So --test-engine tests the settings this engine would use.
#ifdef _WIN64
constexpr RegistryView EngineView = RegistryView::Bits64;
#else
constexpr RegistryView EngineView = RegistryView::Bits32;
#endif

std::unique_ptr<RegistryAccess> OpenEngineSettings() { return NewWin32RegistryAccess(EngineView); }

std::string EngineSettingsPlace() {
  return std::string("Registry: HKEY_LOCAL_MACHINE, ") + (EngineView == RegistryView::Bits64 ? "64" : "32") +
         "-bit view";
}

FileState LookAtFile(const std::string& Path, std::string& Reason) {
  const std::wstring Name = win::WideName(Path);
  const DWORD Attributes = Name.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(Name.c_str());
  if (Attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD Code = Name.empty() ? ERROR_FILE_NOT_FOUND : GetLastError();
    Reason = win::ErrorMessage(Code);
    return IsMissing(Code) ? FileState::Missing : FileState::Unreadable;
  }
  if (Attributes & FILE_ATTRIBUTE_DIRECTORY) return FileState::NotRegular;
  const HANDLE File = CreateFileW(Name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (File == INVALID_HANDLE_VALUE) {
    Reason = win::ErrorMessage(GetLastError());
    return FileState::Unreadable;
  }
  const bool OnDisk = GetFileType(File) == FILE_TYPE_DISK;
  CloseHandle(File);
  return OnDisk ? FileState::Readable : FileState::NotRegular;
}

bool IsFolder(const std::string& Path) {
  const DWORD Attributes = GetFileAttributesW(win::WideName(Path).c_str());
  return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY);
}
