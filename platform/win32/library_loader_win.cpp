// The library loader on Windows: LoadLibraryExW, never from the current folder.
#include <windows.h>

#include "platform/library_architecture.h"
#include "platform/platform.h"
#include "system/win32/win_text.h"

namespace {

bool IsSeparator(char C) { return C == '\\' || C == '/'; }

class Win32LibraryLoader final : public LibraryLoader {
 public:
  std::string LibraryFile() const override { return "kvxengine.dll"; }

  // A drive and its root ("C:\"), or a share ("\\server\share"): "\kvx" and
  // "C:kvx" depend on the current drive or its current folder.
  bool IsAbsolute(const std::string& Folder) const override {
    const bool Drive = Folder.size() >= 3 &&
                       ((Folder[0] >= 'A' && Folder[0] <= 'Z') || (Folder[0] >= 'a' && Folder[0] <= 'z')) &&
                       Folder[1] == ':' && IsSeparator(Folder[2]);
    const bool Share = Folder.size() >= 3 && IsSeparator(Folder[0]) && IsSeparator(Folder[1]);
    return Drive || Share;
  }
  std::string InFolder(const std::string& Folder, const std::string& File) const override {
    return Folder + (IsSeparator(Folder.back()) ? "" : "\\") + File;
  }
  bool IsFile(const std::string& Path) const override {
    const DWORD Attributes = GetFileAttributesW(win::WideName(Path).c_str());
    return Attributes != INVALID_FILE_ATTRIBUTES && !(Attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  // The library's own dependencies may come from its folder, then from the
  // program's and the system's folders; never from the current folder.
  Library LoadPath(const std::string& Path) override {
    return Loaded(LoadLibraryExW(win::WideName(Path).c_str(), nullptr,
                                 LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS),
                  Path);
  }
  // With these flags the system never searches the current folder.
  std::optional<std::string> SearchRefusal() const override { return std::nullopt; }
  Library LoadBySearch(const std::string& File) override {
    return Loaded(LoadLibraryExW(win::WideName(File).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS), File);
  }

  Function Symbol(Library Library, const char* Name) override {
    return reinterpret_cast<Function>(GetProcAddress(static_cast<HMODULE>(Library), Name));
  }
  void Unload(Library Library) override { FreeLibrary(static_cast<HMODULE>(Library)); }
  std::string LastFailure() const override { return FLastFailure; }

 private:
  // Name is what the load was given. The system's text may carry an insert
  // for it ("Bad EXE format for %1."): the library's file name fills it, as the
  // import layer names the whole path after the reason.
  Library Loaded(HMODULE Module, const std::string& Name) {
    if (Module) return Module;
    const DWORD Code = GetLastError();  // read right after the call that failed
    if (auto Mismatch = ArchitectureMismatch(Head(Name), ProgramArchitecture()))
      FLastFailure = std::move(*Mismatch);
    else if (Code == ERROR_MOD_NOT_FOUND)
      // The system's "module not found" also means a library this one needs:
      // when the file itself is there, that is the case.
      FLastFailure = IsAbsolute(Name) && IsFile(Name) ? "a library it depends on could not be found"
                                                      : "the library or one it depends on could not be found";
    else
      FLastFailure = win::ErrorMessage(Code, FileName(Name));
    return nullptr;
  }

  // The start of the file at Path, to explain a failed load; empty when it
  // cannot be read (a bare name searched for is not read at all).
  std::string Head(const std::string& Path) const {
    if (!IsAbsolute(Path)) return std::string();
    const HANDLE File = CreateFileW(win::WideName(Path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE) return std::string();
    std::string Bytes(LibraryHeadSize, '\0');
    DWORD Read = 0;
    if (!ReadFile(File, Bytes.data(), static_cast<DWORD>(Bytes.size()), &Read, nullptr)) Read = 0;
    CloseHandle(File);
    Bytes.resize(Read);
    return Bytes;
  }

  static std::string FileName(const std::string& Path) {
    const size_t Slash = Path.find_last_of("\\/");
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  }

  std::string FLastFailure;
};

}  // namespace

std::unique_ptr<LibraryLoader> NewLibraryLoader() { return std::make_unique<Win32LibraryLoader>(); }
