// The engine's import layer off Windows: loads libkvxengine.so from the folders
// of DLLPATH (HKEY_LOCAL_MACHINE\Software\Halvorn\Quorvel), then by the
// system's search; never from the current directory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine_import.h"

class PosixEngineImport final : public EngineImport {
 public:
  static constexpr const char* LibraryName = "libkvxengine.so";

  // Results of the import layer itself, far from the engine's own codes.
  static constexpr KvxResult LoadFailed = 0xFF01;  // InitEngine: the library could not be loaded
  static constexpr KvxResult NotLoaded = 0xFF02;   // any other call before a successful load

  PosixEngineImport();
  ~PosixEngineImport() override;  // shuts a started engine down, then unloads it

  PosixEngineImport(const PosixEngineImport&) = delete;
  PosixEngineImport& operator=(const PosixEngineImport&) = delete;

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
  // True when a library search path in the form of LD_LIBRARY_PATH names the
  // current directory: an empty element, or one that is neither absolute nor
  // starts with a dynamic-loader token ($ORIGIN and the like).
  static bool SearchPathNamesCurrentDir(const char* SearchPath);

 private:
  struct EntryPoints;

  bool Load();
  void Unload();
  KvxResult RefuseNotLoaded(const char* Entry);
  void RecordFailure(KvxResult Code, const std::string& C1, const std::string& C2, const std::string& C3,
                     const std::string& C4);

  void* FLibrary = nullptr;
  std::unique_ptr<EntryPoints> FEntry;  // set while a library is loaded
  bool FStarted = false;
  KvxErrorInfo FOwnError{};  // the import layer's most recent failure
};
