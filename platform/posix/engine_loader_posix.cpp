#include "engine_loader_posix.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "kvx_context_text.h"
#include "registry_store.h"

namespace {

const char* const QuorvelKey = "Software\\Halvorn\\Quorvel";

void CopyField(char (&Field)[KVX_MSG_LEN], const std::string& Text) {
  std::snprintf(Field, KVX_MSG_LEN, "%s", Text.c_str());
}

// One try at finding or loading the library: why it failed, and the file.
struct Attempt {
  std::string Reason;
  std::string Path;
};

// The loader's own words for a failed dlopen of Path. It puts the file first;
// the reason goes first here, so a deep folder cannot push it out of the record.
Attempt LoaderFailure(const std::string& Path) {
  const char* Text = dlerror();
  std::string Reason = Text ? Text : "unknown loader failure";
  const std::string Prefix = Path + ": ";
  if (Reason.compare(0, Prefix.size(), Prefix) == 0) Reason.erase(0, Prefix.size());
  return {Reason, Path};
}

bool IsRegularFile(const std::string& Path) {
  struct stat St;
  return ::stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

std::string Trimmed(const std::string& Text) {
  const auto First = Text.find_first_not_of(" \t");
  if (First == std::string::npos) return std::string();
  return Text.substr(First, Text.find_last_not_of(" \t") - First + 1);
}

std::string Joined(const std::vector<std::string>& Items) {
  std::string Result;
  for (const std::string& Item : Items) Result += (Result.empty() ? "" : "; ") + Item;
  return Result;
}

// What DLLPATH holds, or why it could not be read.
struct DllPathSetting {
  std::optional<std::string> Value;
  std::string Problem;
};

DllPathSetting ReadDllPath() {
  DllPathSetting Result;
  try {
    const auto Store = registry::Store::Open(registry::DefaultStorePath(), registry::Store::Access::Read);
    if (const auto Key = Store->FindKey(QuorvelKey))
      if (const auto Value = Store->GetValue(*Key, "DLLPATH")) Result.Value = Value->Data;
  } catch (const std::exception& E) {
    Result.Problem = E.what();
  }
  return Result;
}

}  // namespace

struct PosixEngineImport::EntryPoints {
#define KVX_POINTER(name, params, args) KvxResult(*name) params = nullptr;
  KVX_ENTRY_POINTS(KVX_POINTER)
#undef KVX_POINTER
};

PosixEngineImport::PosixEngineImport() = default;

PosixEngineImport::~PosixEngineImport() {
  if (FStarted) FEntry->ExitEngine();
  Unload();
}

std::vector<std::string> PosixEngineImport::SplitDllPath(const std::string& DllPath) {
  std::vector<std::string> Folders;
  size_t Start = 0;
  while (Start <= DllPath.size()) {
    size_t End = DllPath.find(';', Start);
    if (End == std::string::npos) End = DllPath.size();
    std::string Folder = Trimmed(DllPath.substr(Start, End - Start));
    if (!Folder.empty()) Folders.push_back(std::move(Folder));
    Start = End + 1;
  }
  return Folders;
}

bool PosixEngineImport::SearchPathNamesCurrentDir(const char* SearchPath) {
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

void PosixEngineImport::RecordFailure(KvxResult Code, const std::string& C1, const std::string& C2,
                                      const std::string& C3, const std::string& C4) {
  std::memset(&FOwnError, 0, sizeof FOwnError);
  FOwnError.code = Code;
  char Text[KVX_MSG_LEN];
  GetErrorString(Code, Text);
  CopyField(FOwnError.codeText, Text);
  CopyField(FOwnError.context1, C1);
  CopyField(FOwnError.context2, C2);
  CopyField(FOwnError.context3, C3);
  CopyField(FOwnError.context4, C4);
}

bool PosixEngineImport::Load() {
  const DllPathSetting DllPath = ReadDllPath();
  std::vector<std::string> Searched;
  std::vector<std::string> Skipped;
  std::string Found;  // the file a DLLPATH folder held
  Attempt Last;       // the last try, and why it failed

  for (const std::string& Folder : SplitDllPath(DllPath.Value.value_or(""))) {
    // A relative folder would resolve against the current directory.
    if (Folder[0] != '/') {
      Skipped.push_back(Folder);
      continue;
    }
    Searched.push_back(Folder);
    const std::string Candidate = Folder + (Folder.back() == '/' ? "" : "/") + LibraryName;
    if (IsRegularFile(Candidate)) {
      Found = Candidate;
      break;
    }
    Last = {"no such file", Candidate};
  }

  std::string SystemSearch;
  if (!Found.empty()) {
    // The first library found is the one meant; a broken one is reported, not
    // passed over for another.
    FLibrary = dlopen(Found.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!FLibrary) Last = LoaderFailure(Found);
    SystemSearch = "System library search: not tried, DLLPATH named the library";
  } else if (SearchPathNamesCurrentDir(std::getenv("LD_LIBRARY_PATH"))) {
    Last = {"LD_LIBRARY_PATH names the current directory", ""};
    SystemSearch = "System library search: skipped, it would look in the current directory";
  } else {
    // A bare name: the loader's ordinary search, which never looks in the
    // current directory unless LD_LIBRARY_PATH says so (refused above).
    FLibrary = dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!FLibrary) Last = LoaderFailure(LibraryName);
    SystemSearch = "Then the system library search (never the current directory)";
  }

  if (FLibrary) {
    auto Entry = std::make_unique<EntryPoints>();
    std::string Missing;
    // Every entry point is resolved once, here; one missing makes the library unusable.
#define KVX_RESOLVE(name, params, args)                            \
  if (void* Symbol = dlsym(FLibrary, #name))                       \
    Entry->name = reinterpret_cast<decltype(Entry->name)>(Symbol); \
  else if (Missing.empty())                                        \
    Missing = #name;
    KVX_ENTRY_POINTS(KVX_RESOLVE)
#undef KVX_RESOLVE
    if (Missing.empty()) {
      FEntry = std::move(Entry);
      std::memset(&FOwnError, 0, sizeof FOwnError);
      return true;
    }
    Last = {"lacks the entry point " + Missing, Found.empty() ? std::string(LibraryName) : Found};
    dlclose(FLibrary);
    FLibrary = nullptr;
  }

  std::string Where;
  if (!DllPath.Problem.empty())
    Where = KvxContextText("DLLPATH could not be read: ", DllPath.Problem);
  else if (!DllPath.Value)
    Where = "DLLPATH is not set in HKEY_LOCAL_MACHINE\\" + std::string(QuorvelKey);
  else if (Searched.empty() && Skipped.empty())
    Where = "DLLPATH names no folder";
  else
    Where = KvxContextText(
        "DLLPATH folders" + (Skipped.empty() ? "" : " (skipped, not absolute: " + Joined(Skipped) + ")") + ": ",
        Searched.empty() ? "none usable" : Joined(Searched));
  RecordFailure(LoadFailed, std::string("Could not load the KVX engine library ") + LibraryName, Where, SystemSearch,
                KvxContextText("Last attempt: " + Last.Reason + (Last.Path.empty() ? "" : ": "), Last.Path));
  return false;
}

void PosixEngineImport::Unload() {
  FEntry.reset();
  if (FLibrary) dlclose(FLibrary);
  FLibrary = nullptr;
  FStarted = false;
}

KvxResult PosixEngineImport::RefuseNotLoaded(const char* Entry) {
  RecordFailure(NotLoaded, std::string(Entry) + " was called while the KVX engine library is not loaded",
                "InitEngine loads it", "", "");
  return NotLoaded;
}

KvxResult PosixEngineImport::InitEngine(const KvxEnv* Env) {
  // A started engine refuses a second start itself; anything else means a
  // fresh search, so a DLLPATH written since the last test takes effect.
  if (!FStarted) {
    Unload();
    if (!Load()) return LoadFailed;
  }
  const KvxResult Result = FEntry->InitEngine(KVX_VERSION, Env);
  if (Result == KVX_OK) FStarted = true;
  return Result;
}

KvxResult PosixEngineImport::ExitEngine() {
  if (!FEntry) return RefuseNotLoaded("ExitEngine");
  const KvxResult Result = FEntry->ExitEngine();
  if (Result == KVX_OK) FStarted = false;
  return Result;
}

KvxResult PosixEngineImport::StartSession(const char* Name, KvxSession* Session, const char* NetDir) {
  if (!FEntry) return RefuseNotLoaded("StartSession");
  return FEntry->StartSession(Name, Session, NetDir);
}

KvxResult PosixEngineImport::SetCurrentSession(KvxSession Session) {
  if (!FEntry) return RefuseNotLoaded("SetCurrentSession");
  return FEntry->SetCurrentSession(Session);
}

KvxResult PosixEngineImport::OpenConfigList(KvxSession Session, uint16_t OpenMode, uint16_t ShareMode, const char* Path,
                                            KvxCursor* Cursor) {
  if (!FEntry) return RefuseNotLoaded("OpenConfigList");
  return FEntry->OpenConfigList(Session, OpenMode, ShareMode, Path, Cursor);
}

KvxResult PosixEngineImport::CloseCursor(KvxCursor* Cursor) {
  if (!FEntry) return RefuseNotLoaded("CloseCursor");
  return FEntry->CloseCursor(Cursor);
}

KvxResult PosixEngineImport::AddPassword(const char* Password) {
  if (!FEntry) return RefuseNotLoaded("AddPassword");
  return FEntry->AddPassword(Password);
}

KvxResult PosixEngineImport::DropPassword(const char* Password) {
  if (!FEntry) return RefuseNotLoaded("DropPassword");
  return FEntry->DropPassword(Password);
}

KvxResult PosixEngineImport::GetErrorInfo(uint8_t Full, KvxErrorInfo* Info) {
  if (FEntry) return FEntry->GetErrorInfo(Full, Info);
  if (!Info) return NotLoaded;
  std::memcpy(Info, &FOwnError, sizeof *Info);
  return KVX_OK;
}

KvxResult PosixEngineImport::GetErrorString(KvxResult Code, char* Text) {
  if (!Text) return FEntry ? FEntry->GetErrorString(Code, Text) : NotLoaded;
  if (Code == LoadFailed) {
    std::snprintf(Text, KVX_MSG_LEN, "The KVX engine library %s could not be loaded", LibraryName);
    return KVX_OK;
  }
  if (Code == NotLoaded) {
    std::snprintf(Text, KVX_MSG_LEN, "The KVX engine library is not loaded");
    return KVX_OK;
  }
  if (FEntry) {
    // Filled first, so an engine that cannot answer still leaves a text.
    std::snprintf(Text, KVX_MSG_LEN, "KVX engine result code %u (the engine gave no text for it)",
                  static_cast<unsigned>(Code));
    return FEntry->GetErrorString(Code, Text);
  }
  std::snprintf(Text, KVX_MSG_LEN, "KVX engine result code %u (the engine library is not loaded)",
                static_cast<unsigned>(Code));
  return NotLoaded;
}
