// The engine's import layer: finds and loads the engine library and forwards
// each call to it. The engine's own results pass through unchanged.
#pragma once

#include "kvxapi/kvxapi.h"

class EngineImport {
 public:
  virtual ~EngineImport() = default;

  // Loads the library if needed and starts the engine, passing KVX_VERSION
  // ahead of Env. When the library cannot be loaded this fails, and
  // GetErrorInfo and GetErrorString then describe why.
  virtual KvxResult InitEngine(const KvxEnv* Env) = 0;
  virtual KvxResult ExitEngine() = 0;
  virtual KvxResult StartSession(const char* Name, KvxSession* Session, const char* NetDir) = 0;
  virtual KvxResult SetCurrentSession(KvxSession Session) = 0;
  virtual KvxResult OpenConfigList(KvxSession Session, uint16_t OpenMode, uint16_t ShareMode, const char* Path,
                                   KvxCursor* Cursor) = 0;
  virtual KvxResult CloseCursor(KvxCursor* Cursor) = 0;
  virtual KvxResult AddPassword(const char* Password) = 0;
  virtual KvxResult DropPassword(const char* Password) = 0;
  virtual KvxResult GetErrorInfo(uint8_t Full, KvxErrorInfo* Info) = 0;
  // Text is a buffer of KVX_MSG_LEN characters.
  virtual KvxResult GetErrorString(KvxResult Code, char* Text) = 0;
};
