// The engine's import layer off Windows: loads libkvxengine.so from the folders
// of DLLPATH (HKEY_LOCAL_MACHINE\Software\Halvorn\Quorvel), then by the
// system's search; never from the current directory.
#pragma once

#include "engine_import.h"

class PosixEngineImport final : public EngineImport {
 public:
  PosixEngineImport();
  ~PosixEngineImport() override;

  KvxResult InitEngine(const KvxEnv* Env) override;
  KvxResult ExitEngine() override;
  KvxResult StartSession(const char* Name, KvxSession* Session, const char* NetDir) override;
  KvxResult SetCurrentSession(KvxSession Session) override;
  KvxResult OpenConfigList(KvxSession Session, uint16_t OpenMode, uint16_t ShareMode,
                           const char* Path, KvxCursor* Cursor) override;
  KvxResult CloseCursor(KvxCursor* Cursor) override;
  KvxResult AddPassword(const char* Password) override;
  KvxResult DropPassword(const char* Password) override;
  KvxResult GetErrorInfo(uint8_t Full, KvxErrorInfo* Info) override;
  KvxResult GetErrorString(KvxResult Code, char* Text) override;
};
