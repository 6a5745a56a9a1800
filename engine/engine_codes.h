// The engine stand-in's result codes and the text GetErrorString gives for each.
// Tests include it to tell one refusal from another.
#pragma once

#include "kvxapi/kvxapi.h"

enum KvxEngineCode : KvxResult {
  KvxNotStarted = 1,
  KvxAlreadyStarted = 2,
  KvxBadVersion = 3,
  KvxInvalidArgument = 4,
  KvxUnknownCode = 5,
  KvxSettingsUnreadable = 10,
  KvxConfigFileNotSet = 11,
  KvxConfigFileMissing = 12,
  KvxConfigFileUnreadable = 13,
  KvxMaxFileHandlesNotSet = 14,
  KvxMaxFileHandlesInvalid = 15,
  KvxUnknownSession = 20,
  KvxNoCurrentSession = 21,
  KvxUnknownCursor = 22,
  KvxNoSuchConfigEntry = 23,
  KvxPasswordNotAdded = 24,
  KvxInternalFailure = 30,
};

// Null for a code the engine does not know.
inline const char* KvxEngineCodeText(KvxResult Code) {
  switch (Code) {
    case KVX_OK: return "No error";
    case KvxNotStarted: return "The KVX engine has not been started in this process";
    case KvxAlreadyStarted: return "The KVX engine is already started in this process";
    case KvxBadVersion: return "The KVX engine does not support the requested interface version";
    case KvxInvalidArgument: return "A required argument is missing or invalid";
    case KvxUnknownCode: return "Unknown KVX engine result code";
    case KvxSettingsUnreadable: return "The KVX engine settings could not be read from the registry";
    case KvxConfigFileNotSet: return "CONFIGFILE01 is not set in the registry";
    case KvxConfigFileMissing: return "The configuration file named by CONFIGFILE01 does not exist";
    case KvxConfigFileUnreadable: return "The configuration file named by CONFIGFILE01 cannot be read";
    case KvxMaxFileHandlesNotSet: return "MAXFILEHANDLES is not set in the registry";
    case KvxMaxFileHandlesInvalid: return "MAXFILEHANDLES must be a whole number from 5 to 4096";
    case KvxUnknownSession: return "Unknown session handle";
    case KvxNoCurrentSession: return "No session has been made current";
    case KvxUnknownCursor: return "Unknown cursor handle, or the cursor is already closed";
    case KvxNoSuchConfigEntry: return "The path names no configuration entry";
    case KvxPasswordNotAdded: return "The password was never added to the current session";
    case KvxInternalFailure: return "Internal KVX engine failure";
    default: return nullptr;
  }
}
