#include "library_loader_posix.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/library_architecture.h"
#include "platform/platform.h"

namespace {

class PosixLibraryLoader final : public LibraryLoader {
 public:
  std::string LibraryFile() const override { return "libkvxengine.so"; }
  bool IsAbsolute(const std::string& Folder) const override { return !Folder.empty() && Folder[0] == '/'; }
  std::string InFolder(const std::string& Folder, const std::string& File) const override {
    return Folder + (Folder.back() == '/' ? "" : "/") + File;
  }
  bool IsFile(const std::string& Path) const override {
    struct stat St;
    return ::stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
  }

  Library LoadPath(const std::string& Path) override {
    Library Handle = Open(Path);
    // The loader's "wrong ELF class" says neither what the library is for nor
    // what to do; the file's header tells both.
    if (!Handle)
      if (auto Mismatch = ArchitectureMismatch(Head(Path), ProgramArchitecture())) FLastFailure = std::move(*Mismatch);
    return Handle;
  }

  std::optional<std::string> SearchRefusal() const override {
    if (SearchPathNamesCurrentDir(std::getenv("LD_LIBRARY_PATH")))
      return std::string("LD_LIBRARY_PATH names the current directory");
    return std::nullopt;
  }

  // A bare name: the loader's ordinary search, which never looks in the
  // current directory unless LD_LIBRARY_PATH says so (SearchRefusal).
  Library LoadBySearch(const std::string& File) override { return Open(File); }

  Function Symbol(Library Library, const char* Name) override {
    return reinterpret_cast<Function>(dlsym(Library, Name));
  }
  void Unload(Library Library) override { dlclose(Library); }
  std::string LastFailure() const override { return FLastFailure; }

 private:
  Library Open(const std::string& Name) {
    Library Handle = dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Handle) FLastFailure = FailureText(Name);
    return Handle;
  }

  static std::string Head(const std::string& Path) {
    std::ifstream File(Path, std::ios::binary);
    std::string Bytes(LibraryHeadSize, '\0');
    File.read(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    Bytes.resize(static_cast<size_t>(File.gcount()));
    return Bytes;
  }

  // The loader's own words for a failed dlopen of Name. It puts the file
  // first; the import layer puts the reason first, so a deep folder cannot
  // push it out of the record.
  static std::string FailureText(const std::string& Name) {
    const char* Text = dlerror();
    std::string Reason = Text ? Text : "unknown loader failure";
    const std::string Prefix = Name + ": ";
    if (Reason.compare(0, Prefix.size(), Prefix) == 0) return Reason.erase(0, Prefix.size());
    // Another file it cannot open is one the library needs; its words alone
    // ("libx.so: cannot open shared object file") followed by the engine's
    // path would read as if the engine library were missing.
    const std::string CannotOpen = ": cannot open shared object file";
    const size_t Other = Reason.find(CannotOpen);
    if (Other != std::string::npos && Reason.find(": ") == Other)
      return Reason.substr(0, Other) + ", a library it depends on, could not be found";
    return Reason;
  }

  std::string FLastFailure;
};

}  // namespace

bool SearchPathNamesCurrentDir(const char* SearchPath) {
  // The loader ignores an empty variable altogether.
  if (!SearchPath || !*SearchPath) return false;
  const std::string Path = SearchPath;
  size_t Start = 0;
  while (Start <= Path.size()) {
    size_t End = Path.find_first_of(":;", Start);
    if (End == std::string::npos) End = Path.size();
    const std::string Element = Path.substr(Start, End - Start);
    // An empty element is the current directory; $ORIGIN is the program's own
    // folder, but other loader tokens expand to relative names.
    const bool Safe = (!Element.empty() && Element[0] == '/') || Element.rfind("$ORIGIN", 0) == 0 ||
                      Element.rfind("${ORIGIN}", 0) == 0;
    if (!Safe) return true;
    Start = End + 1;
  }
  return false;
}

std::unique_ptr<LibraryLoader> NewLibraryLoader() { return std::make_unique<PosixLibraryLoader>(); }
