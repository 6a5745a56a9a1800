// A test engine library: every entry point succeeds unless the test asks it,
// through the exported KvxFake* calls, to fail with a chosen code.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "fake_engine.h"
#include "kvxapi/kvxapi.h"

namespace {

struct Plan {
  std::map<std::string, KvxResult> FailOn;
  std::map<std::string, int> Calls;
  bool HasRecord = false;
  KvxErrorInfo Record{};
  KvxResult LastFailure = 0;
  std::string LastFailedEntry;
  uint16_t LastVersion = 0;
};

Plan& ThePlan() {
  static Plan P;
  return P;
}

// Counts the call and answers with the planned failure, or 0.
KvxResult Answer(const char* Entry) {
  Plan& P = ThePlan();
  ++P.Calls[Entry];
  const auto It = P.FailOn.find(Entry);
  if (It == P.FailOn.end()) return KVX_OK;
  if (std::strcmp(Entry, "GetErrorInfo") != 0 && std::strcmp(Entry, "GetErrorString") != 0) {
    P.LastFailure = It->second;
    P.LastFailedEntry = Entry;
  }
  return It->second;
}

}  // namespace

extern "C" {

KVX_EXPORT void KvxFakeReset(void) { ThePlan() = Plan(); }

KVX_EXPORT void KvxFakeFailOn(const char* Entry, KvxResult Code) { ThePlan().FailOn[Entry] = Code; }

KVX_EXPORT void KvxFakeSetRecord(const KvxErrorInfo* Record) {
  ThePlan().HasRecord = true;
  std::memcpy(&ThePlan().Record, Record, sizeof *Record);
}

KVX_EXPORT int KvxFakeCalls(const char* Entry) { return ThePlan().Calls[Entry]; }

KVX_EXPORT uint16_t KvxFakeLastVersion(void) { return ThePlan().LastVersion; }

#ifdef KVX_FAKE_NEEDS_GONE
int KvxGoneLibrary(void);
#endif

KVX_EXPORT KvxResult KVX_CALL InitEngine(uint16_t version, const KvxEnv*) {
#ifdef KVX_FAKE_NEEDS_GONE
  if (KvxGoneLibrary() != 1) return 1;
#endif
  ThePlan().LastVersion = version;
  return Answer("InitEngine");
}
KVX_EXPORT KvxResult KVX_CALL ExitEngine(void) { return Answer("ExitEngine"); }
KVX_EXPORT KvxResult KVX_CALL StartSession(const char*, KvxSession* session, const char*) {
  *session = reinterpret_cast<KvxSession>(static_cast<uintptr_t>(0x5e55));
  return Answer("StartSession");
}
KVX_EXPORT KvxResult KVX_CALL SetCurrentSession(KvxSession) { return Answer("SetCurrentSession"); }
KVX_EXPORT KvxResult KVX_CALL OpenConfigList(KvxSession, uint16_t, uint16_t, const char*, KvxCursor* cursor) {
  *cursor = reinterpret_cast<KvxCursor>(static_cast<uintptr_t>(0xc0c0));
  return Answer("OpenConfigList");
}
KVX_EXPORT KvxResult KVX_CALL CloseCursor(KvxCursor*) { return Answer("CloseCursor"); }
KVX_EXPORT KvxResult KVX_CALL AddPassword(const char*) { return Answer("AddPassword"); }
#ifndef KVX_FAKE_WITHOUT_DROPPASSWORD
KVX_EXPORT KvxResult KVX_CALL DropPassword(const char*) { return Answer("DropPassword"); }
#endif

// A failing GetErrorInfo or GetErrorString leaves the caller's memory untouched.
KVX_EXPORT KvxResult KVX_CALL GetErrorInfo(uint8_t, KvxErrorInfo* info) {
  if (const KvxResult R = Answer("GetErrorInfo")) return R;
  const Plan& P = ThePlan();
  if (P.HasRecord) {
    std::memcpy(info, &P.Record, sizeof *info);
  } else {
    std::memset(info, 0, sizeof *info);
    info->code = P.LastFailure;
    std::snprintf(info->context1, KVX_MSG_LEN, "Fake engine: %s failed", P.LastFailedEntry.c_str());
  }
  return KVX_OK;
}

KVX_EXPORT KvxResult KVX_CALL GetErrorString(KvxResult code, char* text) {
  if (const KvxResult R = Answer("GetErrorString")) return R;
  std::snprintf(text, KVX_MSG_LEN, "Fake engine text for code %u", static_cast<unsigned>(code));
  return KVX_OK;
}

}  // extern "C"
