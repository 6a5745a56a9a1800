// The library loader on Windows: LoadLibraryExW, never from the current folder.
#include <windows.h>

#include "ansi_text.h"
#include "platform.h"
#include "win_text.h"

namespace {

// DLLPATH's folders are ANSI text, as the registry's A functions return them.
std::wstring WideName(const std::string& Ansi) {
  const std::u16string Units = Utf16FromAnsi(Ansi);
  return std::wstring(Units.begin(), Units.end());
}

bool IsSeparator(char C) { return C == '\\' || C == '/'; }

class Win32LibraryLoader final : public LibraryLoader {
 public:
  std::string LibraryFile() const override { return "kvxengine.dll"; }

  // A drive and its root ("C:\"), or a share ("\\server\share"): "\kvx" and
  // "C:kvx" depend on the current drive or its current folder.
  bool IsAbsolute(const std::string& Folder) const override {
    const bool Drive = Folder.size() >= 3 && ((Folder[0] >= 'A' && Folder[0] <= 'Z') ||
                                              (Folder[0] >= 'a' && Folder[0] <= 'z')) &&
                       Folder[1] == ':' && IsSeparator(Folder[2]);
    const bool Share = Folder.size() >= 3 && IsSeparator(Folder[0]) && IsSeparator(Folder[1]);
    return Drive || Share;
  }
  std::string InFolder(const std::string& Folder, const std::string& File) const override {
    return Folder + (IsSeparator(Folder.back()) ? "" : "\\") + File;
  }
  bool IsFile(const std::string& Path) const override {
    const DWORD Attributes = GetFileAttributesW(WideName(Path).c_str());
    return Attributes != INVALID_FILE_ATTRIBUTES && !(Attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  // The library's own dependencies may come from its folder, then from the
  // program's and the system's folders; never from the current folder.
  Library LoadPath(const std::string& Path) override {
    return Loaded(LoadLibraryExW(WideName(Path).c_str(), nullptr,
                                 LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
  }
  // With these flags the system never searches the current folder.
  std::optional<std::string> SearchRefusal() const override { return std::nullopt; }
  Library LoadBySearch(const std::string& File) override {
    return Loaded(LoadLibraryExW(WideName(File).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
  }

  Function Symbol(Library Library, const char* Name) override {
    return reinterpret_cast<Function>(GetProcAddress(static_cast<HMODULE>(Library), Name));
  }
  void Unload(Library Library) override { FreeLibrary(static_cast<HMODULE>(Library)); }
  std::string LastFailure() const override { return FLastFailure; }

 private:
  Library Loaded(HMODULE Module) {
    // Read right after the call that failed.
    if (!Module) FLastFailure = win::ErrorMessage(GetLastError());
    return Module;
  }

  std::string FLastFailure;
};

}  // namespace

std::unique_ptr<LibraryLoader> NewLibraryLoader() { return std::make_unique<Win32LibraryLoader>(); }
