#include "engine_import_layer.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "ansi_text.h"
#include "kvxapi/kvx_context_text.h"
#include "registry_value.h"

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

DllPathSetting ReadDllPath(const std::function<std::unique_ptr<RegistryAccess>()>& OpenRegistry) {
  DllPathSetting Result;
  try {
    const auto Value = OpenRegistry()->GetValue(QuorvelKey, "DLLPATH");
    // One string (REG_SZ, REG_EXPAND_SZ): a list of them is no DLLPATH either.
    if (Value && !registry::EndsInItsZero(Value->Type))
      Result.Problem = "it is not a string value";
    else if (Value)
      Result.Value = AnsiFromUtf8(Value->Data);  // the ANSI text the update wrote
  } catch (const std::exception& E) {
    Result.Problem = E.what();
  }
  return Result;
}

}  // namespace

struct EngineImportLayer::EntryPoints {
#define KVX_POINTER(name, params, args) KvxResult(KVX_CALL* name) params = nullptr;
  KVX_ENTRY_POINTS(KVX_POINTER)
#undef KVX_POINTER
};

EngineImportLayer::EngineImportLayer(std::unique_ptr<LibraryLoader> Loader,
                                     std::function<std::unique_ptr<RegistryAccess>()> OpenRegistry)
    : FLoader(std::move(Loader)), FOpenRegistry(std::move(OpenRegistry)) {}

EngineImportLayer::~EngineImportLayer() {
  if (FStarted) FEntry->ExitEngine();
  Unload();
}

std::vector<std::string> EngineImportLayer::SplitDllPath(const std::string& DllPath) {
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

void EngineImportLayer::RecordFailure(KvxResult Code, const std::string& C1, const std::string& C2,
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

bool EngineImportLayer::Load() {
  const std::string LibraryFile = FLoader->LibraryFile();
  const DllPathSetting DllPath = ReadDllPath(FOpenRegistry);
  std::vector<std::string> Searched;
  std::vector<std::string> Skipped;
  std::string Found;  // the file a DLLPATH folder held
  Attempt Last;       // the last try, and why it failed

  for (const std::string& Folder : SplitDllPath(DllPath.Value.value_or(""))) {
    // A relative folder would resolve against the current folder.
    if (!FLoader->IsAbsolute(Folder)) {
      Skipped.push_back(Folder);
      continue;
    }
    Searched.push_back(Folder);
    const std::string Candidate = FLoader->InFolder(Folder, LibraryFile);
    if (FLoader->IsFile(Candidate)) {
      Found = Candidate;
      break;
    }
    Last = {"no such file", Candidate};
  }

  std::string SystemSearch;
  if (!Found.empty()) {
    // The first library found is the one meant; a broken one is reported, not
    // passed over for another.
    FLibrary = FLoader->LoadPath(Found);
    if (!FLibrary) Last = {FLoader->LastFailure(), Found};
    SystemSearch = "System library search: not tried, DLLPATH named the library";
  } else if (const auto Refusal = FLoader->SearchRefusal()) {
    Last = {*Refusal, ""};
    SystemSearch = "System library search: skipped, it would look in the current directory";
  } else {
    FLibrary = FLoader->LoadBySearch(LibraryFile);
    if (!FLibrary) Last = {FLoader->LastFailure(), LibraryFile};
    SystemSearch = "Then the system library search (never the current directory)";
  }

  if (FLibrary) {
    auto Entry = std::make_unique<EntryPoints>();
    std::string Missing;
    // Every entry point is resolved once, here; one missing makes the library unusable.
#define KVX_RESOLVE(name, params, args)                                        \
  if (const LibraryLoader::Function Symbol = FLoader->Symbol(FLibrary, #name)) \
    Entry->name = reinterpret_cast<decltype(Entry->name)>(Symbol);             \
  else if (Missing.empty())                                                    \
    Missing = #name;
    KVX_ENTRY_POINTS(KVX_RESOLVE)
#undef KVX_RESOLVE
    if (Missing.empty()) {
      FEntry = std::move(Entry);
      std::memset(&FOwnError, 0, sizeof FOwnError);
      return true;
    }
    Last = {"lacks the entry point " + Missing, Found.empty() ? LibraryFile : Found};
    FLoader->Unload(FLibrary);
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
  RecordFailure(LoadFailed, "Could not load the KVX engine library " + LibraryFile, Where, SystemSearch,
                KvxContextText("Last attempt: " + Last.Reason + (Last.Path.empty() ? "" : ": "), Last.Path));
  return false;
}

void EngineImportLayer::Unload() {
  FEntry.reset();
  if (FLibrary) FLoader->Unload(FLibrary);
  FLibrary = nullptr;
  FStarted = false;
}

KvxResult EngineImportLayer::RefuseNotLoaded(const char* Entry) {
  RecordFailure(NotLoaded, std::string(Entry) + " was called while the KVX engine library is not loaded",
                "InitEngine loads it", "", "");
  return NotLoaded;
}

KvxResult EngineImportLayer::InitEngine(const KvxEnv* Env) {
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

KvxResult EngineImportLayer::ExitEngine() {
  if (!FEntry) return RefuseNotLoaded("ExitEngine");
  const KvxResult Result = FEntry->ExitEngine();
  if (Result == KVX_OK) FStarted = false;
  return Result;
}

KvxResult EngineImportLayer::StartSession(const char* Name, KvxSession* Session, const char* NetDir) {
  if (!FEntry) return RefuseNotLoaded("StartSession");
  return FEntry->StartSession(Name, Session, NetDir);
}

KvxResult EngineImportLayer::SetCurrentSession(KvxSession Session) {
  if (!FEntry) return RefuseNotLoaded("SetCurrentSession");
  return FEntry->SetCurrentSession(Session);
}

KvxResult EngineImportLayer::OpenConfigList(KvxSession Session, uint16_t OpenMode, uint16_t ShareMode, const char* Path,
                                            KvxCursor* Cursor) {
  if (!FEntry) return RefuseNotLoaded("OpenConfigList");
  return FEntry->OpenConfigList(Session, OpenMode, ShareMode, Path, Cursor);
}

KvxResult EngineImportLayer::CloseCursor(KvxCursor* Cursor) {
  if (!FEntry) return RefuseNotLoaded("CloseCursor");
  return FEntry->CloseCursor(Cursor);
}

KvxResult EngineImportLayer::AddPassword(const char* Password) {
  if (!FEntry) return RefuseNotLoaded("AddPassword");
  return FEntry->AddPassword(Password);
}

KvxResult EngineImportLayer::DropPassword(const char* Password) {
  if (!FEntry) return RefuseNotLoaded("DropPassword");
  return FEntry->DropPassword(Password);
}

KvxResult EngineImportLayer::GetErrorInfo(uint8_t Full, KvxErrorInfo* Info) {
  if (FEntry) return FEntry->GetErrorInfo(Full, Info);
  if (!Info) return NotLoaded;
  std::memcpy(Info, &FOwnError, sizeof *Info);
  return KVX_OK;
}

KvxResult EngineImportLayer::GetErrorString(KvxResult Code, char* Text) {
  if (!Text) return FEntry ? FEntry->GetErrorString(Code, Text) : NotLoaded;
  if (Code == LoadFailed) {
    std::snprintf(Text, KVX_MSG_LEN, "The KVX engine library %s could not be loaded", FLoader->LibraryFile().c_str());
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
