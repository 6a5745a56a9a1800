// The KVX engine stand-in: a small engine behind the engine's C interface. It
// checks the settings the registry holds when it starts, and keeps its
// sessions, cursors and passwords per process.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "engine_codes.h"
#include "engine_system.h"
#include "kvxapi/kvx_context_text.h"
#include "kvxapi/kvxapi.h"
#include "setup/ansi_text.h"
#include "setup/registry_value.h"

namespace {

const char* const QuorvelKey = "Software\\Halvorn\\Quorvel";
const char* const SettingsKey = "Software\\Halvorn\\Quorvel\\Settings";
const char* const InitKey = "Software\\Halvorn\\Quorvel\\Settings\\SYSTEM\\INIT";
const unsigned long MinFileHandles = 5;
const unsigned long MaxFileHandles = 4096;

struct Session {
  std::set<std::string> Passwords;
};

struct Cursor {
  std::vector<std::string> Entries;  // the configuration entries it runs over
};

struct Engine {
  std::mutex Lock;
  bool Started = false;
  uintptr_t NextHandle = 1;
  std::map<uintptr_t, Session> Sessions;
  uintptr_t Current = 0;
  std::map<uintptr_t, Cursor> Cursors;
  KvxErrorInfo LastError{};
};

Engine& TheEngine() {
  static Engine E;
  return E;
}

// Copies Text into a record field, cut to fit with its terminating zero.
// Allocates nothing, so it is safe while reporting a failed allocation.
void CopyField(char (&Field)[KVX_MSG_LEN], const char* Text) {
  std::snprintf(Field, KVX_MSG_LEN, "%s", Text ? Text : "");
}

// Records the failure for GetErrorInfo and returns its code.
KvxResult Fail(KvxResult Code, const char* C1, const char* C2 = "", const char* C3 = "", const char* C4 = "") {
  KvxErrorInfo& R = TheEngine().LastError;
  std::memset(&R, 0, sizeof R);
  R.code = Code;
  CopyField(R.codeText, KvxEngineCodeText(Code));
  CopyField(R.context1, C1);
  CopyField(R.context2, C2);
  CopyField(R.context3, C3);
  CopyField(R.context4, C4);
  return Code;
}

// "NAME = value"; a value too long for a context keeps its end, where a path
// names its file.
std::string SettingText(const std::string& Name, const std::string& Value) {
  return KvxContextText(Name + " = ", Value);
}

std::string KeyText(const char* Key) { return std::string("Key: HKEY_LOCAL_MACHINE\\") + Key; }

// Runs one entry point: no C++ failure ever crosses the C boundary.
// The lock is held through the handlers too: they write the record that
// GetErrorInfo reads under the same lock.
template <class Body>
KvxResult Guarded(const char* Entry, Body&& Run) {
  std::unique_lock<std::mutex> Hold(TheEngine().Lock, std::defer_lock);
  try {
    Hold.lock();
    return Run();
  } catch (const std::system_error& E) {
    // The lock itself could not be taken: the record is not ours to write.
    if (!Hold.owns_lock()) return KvxInternalFailure;
    return Fail(KvxInternalFailure, Entry, E.what());
  } catch (const std::bad_alloc&) {
    return Fail(KvxInternalFailure, Entry, "Out of memory");
  } catch (const std::exception& E) {
    return Fail(KvxInternalFailure, Entry, E.what());
  } catch (...) {
    return Fail(KvxInternalFailure, Entry, "Unknown failure");
  }
}

KvxResult NotStarted(const char* Entry) {
  return Fail(KvxNotStarted, (std::string(Entry) + " was called while the engine is not started").c_str());
}

// A settings value, or nullopt when its key or the value is missing. Raises
// when the registry itself cannot be read. A string comes as the ANSI text an
// ANSI program reads (the update wrote it from ANSI, so it is exact).
std::optional<std::string> ReadSetting(RegistryAccess& Settings, const char* Key, const char* Name) {
  const auto V = Settings.GetValue(Key, Name);
  if (!V) return std::nullopt;
  return registry::IsStringType(V->Type) ? AnsiFromUtf8(V->Data) : V->Data;
}

KvxResult SettingsUnreadable(const std::exception& E) {
  return Fail(KvxSettingsUnreadable, "The KVX engine settings could not be read", EngineSettingsPlace().c_str(),
              E.what());
}

KvxResult CheckConfigFile(const std::optional<std::string>& Value) {
  // Where it was looked for: a setting written into the other registry view
  // is one this engine never sees.
  if (!Value)
    return Fail(KvxConfigFileNotSet, "CONFIGFILE01 is not set", KeyText(QuorvelKey).c_str(),
                EngineSettingsPlace().c_str());
  const std::string Setting = SettingText("CONFIGFILE01", *Value);
  const char* const Missing = "The configuration file named by CONFIGFILE01 does not exist";
  const char* const Unreadable = "The configuration file named by CONFIGFILE01 cannot be read";
  std::string Reason;
  switch (LookAtFile(*Value, Reason)) {
    case FileState::Readable: return KVX_OK;
    case FileState::Missing: return Fail(KvxConfigFileMissing, Missing, Setting.c_str(), Reason.c_str());
    case FileState::NotRegular:
      return Fail(KvxConfigFileUnreadable, Unreadable, Setting.c_str(), "It is not a regular file");
    case FileState::Unreadable: break;
  }
  return Fail(KvxConfigFileUnreadable, Unreadable, Setting.c_str(), Reason.c_str());
}

KvxResult CheckMaxFileHandles(const std::optional<std::string>& Value) {
  if (!Value)
    return Fail(KvxMaxFileHandlesNotSet, "MAXFILEHANDLES is not set", KeyText(InitKey).c_str(),
                EngineSettingsPlace().c_str());
  unsigned long Number = 0;
  const char* First = Value->data();
  const char* Last = First + Value->size();
  // Digits only: no sign, no blanks, nothing after the number.
  const bool Digits = !Value->empty() && (*First >= '0' && *First <= '9');
  const auto [End, Error] = std::from_chars(First, Last, Number);
  if (!Digits || Error != std::errc() || End != Last || Number < MinFileHandles || Number > MaxFileHandles)
    return Fail(KvxMaxFileHandlesInvalid, "MAXFILEHANDLES must be a whole number from 5 to 4096",
                SettingText("MAXFILEHANDLES", *Value).c_str(), KeyText(InitKey).c_str());
  return KVX_OK;
}

// The session a call acts in: the given one, or the current one for null.
KvxResult FindSession(KvxSession Handle, const char* Entry, uintptr_t& Id) {
  Engine& E = TheEngine();
  Id = Handle ? reinterpret_cast<uintptr_t>(Handle) : E.Current;
  if (Id == 0) return Fail(KvxNoCurrentSession, (std::string(Entry) + " needs a current session").c_str());
  if (!E.Sessions.count(Id))
    return Fail(KvxUnknownSession, (std::string(Entry) + " was given an unknown session handle").c_str());
  return KVX_OK;
}

KvxResult CheckPassword(const char* Password, const char* Entry) {
  if (!Password || !*Password) return Fail(KvxInvalidArgument, (std::string(Entry) + " needs a password").c_str());
  return KVX_OK;
}

}  // namespace

extern "C" {

KVX_EXPORT KvxResult KVX_CALL InitEngine(uint16_t version, const KvxEnv* env) {
  (void)env;  // the stand-in has no environment settings of its own
  return Guarded("InitEngine", [&]() -> KvxResult {
    Engine& E = TheEngine();
    if (E.Started) return Fail(KvxAlreadyStarted, "InitEngine was called while the engine is already started");
    if (version != KVX_VERSION)
      return Fail(KvxBadVersion, "InitEngine was asked for an interface version it does not speak",
                  ("Requested version: " + std::to_string(version)).c_str(),
                  ("Supported version: " + std::to_string(KVX_VERSION)).c_str());
    std::optional<std::string> ConfigFile, FileHandles;
    try {
      const auto Settings = OpenEngineSettings();
      ConfigFile = ReadSetting(*Settings, QuorvelKey, "CONFIGFILE01");
      FileHandles = ReadSetting(*Settings, InitKey, "MAXFILEHANDLES");
    } catch (const std::exception& Failure) {
      return SettingsUnreadable(Failure);
    }
    if (const KvxResult Result = CheckConfigFile(ConfigFile)) return Result;
    if (const KvxResult Result = CheckMaxFileHandles(FileHandles)) return Result;
    E.Started = true;
    return KVX_OK;
  });
}

KVX_EXPORT KvxResult KVX_CALL ExitEngine(void) {
  return Guarded("ExitEngine", []() -> KvxResult {
    Engine& E = TheEngine();
    if (!E.Started) return NotStarted("ExitEngine");
    // Ends every session, with its cursors and passwords.
    E.Cursors.clear();
    E.Sessions.clear();
    E.Current = 0;
    E.Started = false;
    return KVX_OK;
  });
}

KVX_EXPORT KvxResult KVX_CALL StartSession(const char* name, KvxSession* session, const char* netDir) {
  return Guarded("StartSession", [&]() -> KvxResult {
    Engine& E = TheEngine();
    if (!E.Started) return NotStarted("StartSession");
    if (!name || !*name || !session)
      return Fail(KvxInvalidArgument, "StartSession needs a session name and a place for its handle");
    if (netDir && *netDir) {
      if (!IsFolder(netDir))
        return Fail(KvxInvalidArgument, "StartSession was given a network folder that does not exist",
                    SettingText("Folder", netDir).c_str());
    }
    const uintptr_t Id = E.NextHandle++;
    E.Sessions[Id] = Session{};
    *session = reinterpret_cast<KvxSession>(Id);
    return KVX_OK;
  });
}

KVX_EXPORT KvxResult KVX_CALL SetCurrentSession(KvxSession session) {
  return Guarded("SetCurrentSession", [&]() -> KvxResult {
    Engine& E = TheEngine();
    if (!E.Started) return NotStarted("SetCurrentSession");
    const auto Id = reinterpret_cast<uintptr_t>(session);
    if (!E.Sessions.count(Id)) return Fail(KvxUnknownSession, "SetCurrentSession was given an unknown session handle");
    E.Current = Id;
    return KVX_OK;
  });
}

KVX_EXPORT KvxResult KVX_CALL OpenConfigList(KvxSession session, uint16_t openMode, uint16_t shareMode,
                                             const char* path, KvxCursor* cursor) {
  // The stand-in shares no files, so the open and share modes change nothing.
  (void)openMode;
  (void)shareMode;
  return Guarded("OpenConfigList", [&]() -> KvxResult {
    Engine& E = TheEngine();
    if (!E.Started) return NotStarted("OpenConfigList");
    if (!path || !cursor)
      return Fail(KvxInvalidArgument, "OpenConfigList needs a path and a place for the cursor handle");
    uintptr_t SessionId = 0;  // the cursor works in this session; checked, not kept
    if (const KvxResult R = FindSession(session, "OpenConfigList", SessionId)) return R;

    // "\" is the top of the configuration; other paths name keys below it.
    std::string Relative = path;
    while (!Relative.empty() && Relative.front() == '\\') Relative.erase(0, 1);
    while (!Relative.empty() && Relative.back() == '\\') Relative.pop_back();
    const std::string Key = Relative.empty() ? SettingsKey : SettingsKey + std::string("\\") + Relative;

    Cursor C;
    try {
      const auto Settings = OpenEngineSettings();
      if (!Settings->StoredPath(Key))
        return Fail(KvxNoSuchConfigEntry, "OpenConfigList was given a path that names no configuration entry",
                    SettingText("Path", path).c_str());
      C.Entries = Settings->SubKeys(Key);
    } catch (const std::exception& Failure) {
      return SettingsUnreadable(Failure);
    }
    const uintptr_t Id = E.NextHandle++;
    E.Cursors[Id] = std::move(C);
    *cursor = reinterpret_cast<KvxCursor>(Id);
    return KVX_OK;
  });
}

KVX_EXPORT KvxResult KVX_CALL CloseCursor(KvxCursor* cursor) {
  return Guarded("CloseCursor", [&]() -> KvxResult {
    Engine& E = TheEngine();
    if (!E.Started) return NotStarted("CloseCursor");
    if (!cursor) return Fail(KvxInvalidArgument, "CloseCursor needs the cursor handle");
    if (!E.Cursors.erase(reinterpret_cast<uintptr_t>(*cursor)))
      return Fail(KvxUnknownCursor, "CloseCursor was given a cursor that is not open");
    *cursor = nullptr;
    return KVX_OK;
  });
}

KVX_EXPORT KvxResult KVX_CALL AddPassword(const char* password) {
  return Guarded("AddPassword", [&]() -> KvxResult {
    Engine& E = TheEngine();
    if (!E.Started) return NotStarted("AddPassword");
    if (const KvxResult R = CheckPassword(password, "AddPassword")) return R;
    uintptr_t Id = 0;
    if (const KvxResult R = FindSession(nullptr, "AddPassword", Id)) return R;
    E.Sessions[Id].Passwords.insert(password);
    return KVX_OK;
  });
}

KVX_EXPORT KvxResult KVX_CALL DropPassword(const char* password) {
  return Guarded("DropPassword", [&]() -> KvxResult {
    Engine& E = TheEngine();
    if (!E.Started) return NotStarted("DropPassword");
    if (const KvxResult R = CheckPassword(password, "DropPassword")) return R;
    uintptr_t Id = 0;
    if (const KvxResult R = FindSession(nullptr, "DropPassword", Id)) return R;
    // The password itself never goes into the record.
    if (!E.Sessions[Id].Passwords.erase(password))
      return Fail(KvxPasswordNotAdded, "DropPassword was given a password the session does not hold");
    return KVX_OK;
  });
}

// The error calls answer before InitEngine and after ExitEngine too: they
// explain why a start failed. They never change the record.
KVX_EXPORT KvxResult KVX_CALL GetErrorInfo(uint8_t full, KvxErrorInfo* info) {
  (void)full;  // the stand-in keeps one record only
  if (!info) return KvxInvalidArgument;
  try {
    std::lock_guard<std::mutex> Hold(TheEngine().Lock);
    std::memcpy(info, &TheEngine().LastError, sizeof *info);
    return KVX_OK;
  } catch (...) {
    return KvxInternalFailure;
  }
}

KVX_EXPORT KvxResult KVX_CALL GetErrorString(KvxResult code, char* text) {
  if (!text) return KvxInvalidArgument;
  if (const char* Known = KvxEngineCodeText(code)) {
    std::snprintf(text, KVX_MSG_LEN, "%s", Known);
    return KVX_OK;
  }
  std::snprintf(text, KVX_MSG_LEN, "Unknown KVX engine result code %u", static_cast<unsigned>(code));
  return KvxUnknownCode;
}

}  // extern "C"
