// The engine's import layer: finds the engine library in the folders of
// DLLPATH (HKEY_LOCAL_MACHINE\Software\Halvorn\Quorvel), then by the system's
// ordinary search, never in the current folder; loads it, resolves its entry
// points and forwards each call. Only the loading itself is the system's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine_import.h"
#include "library_loader.h"
#include "registry_access.h"

class EngineImportLayer final : public EngineImport {
 public:
  // Results of the import layer itself, far from the engine's own codes.
  static constexpr KvxResult LoadFailed = 0xFF01;  // InitEngine: the library could not be loaded
  static constexpr KvxResult NotLoaded = 0xFF02;   // any other call before a successful load

  // OpenRegistry gives HKEY_LOCAL_MACHINE for reading, at each search.
  EngineImportLayer(std::unique_ptr<LibraryLoader> Loader,
                    std::function<std::unique_ptr<RegistryAccess>()> OpenRegistry);
  ~EngineImportLayer() override;  // shuts a started engine down, then unloads it

  EngineImportLayer(const EngineImportLayer&) = delete;
  EngineImportLayer& operator=(const EngineImportLayer&) = delete;

  // Unless the engine is started, looks for the library afresh (a changed
  // DLLPATH takes effect) and starts it. A library stays loaded after
  // ExitEngine until the next InitEngine or the destruction of this object.
  KvxResult InitEngine(const KvxEnv* Env) override;
  KvxResult ExitEngine() override;
  KvxResult StartSession(const char* Name, KvxSession* Session, const char* NetDir) override;
  KvxResult SetCurrentSession(KvxSession Session) override;
  KvxResult OpenConfigList(KvxSession Session, uint16_t OpenMode, uint16_t ShareMode, const char* Path,
                           KvxCursor* Cursor) override;
  KvxResult CloseCursor(KvxCursor* Cursor) override;
  KvxResult AddPassword(const char* Password) override;
  KvxResult DropPassword(const char* Password) override;
  // Without a loaded library: fills Info with the import layer's record of its
  // last failure (zeros when there was none). Info untouched when null.
  KvxResult GetErrorInfo(uint8_t Full, KvxErrorInfo* Info) override;
  // The import layer's own codes get its own texts; other codes get the
  // engine's, or a text naming the code when the engine gives none or is not
  // loaded. Text is always filled when given.
  KvxResult GetErrorString(KvxResult Code, char* Text) override;

  // DLLPATH split at ';', blanks trimmed, empty folders dropped, in order.
  static std::vector<std::string> SplitDllPath(const std::string& DllPath);

 private:
  struct EntryPoints;

  bool Load();
  void Unload();
  KvxResult RefuseNotLoaded(const char* Entry);
  void RecordFailure(KvxResult Code, const std::string& C1, const std::string& C2, const std::string& C3,
                     const std::string& C4);

  std::unique_ptr<LibraryLoader> FLoader;
  std::function<std::unique_ptr<RegistryAccess>()> FOpenRegistry;
  LibraryLoader::Library FLibrary = nullptr;
  std::unique_ptr<EntryPoints> FEntry;  // set while a library is loaded
  bool FStarted = false;
  KvxErrorInfo FOwnError{};  // the import layer's most recent failure
};
