/* The KVX engine's C interface: the one place that names its entry points.
 * The import layer resolves them from the engine library at run time; the
 * engine stand-in exports them. */
#ifndef KVXAPI_H
#define KVXAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The entry points' calling convention: the callee cleans the stack on 32-bit
 * Windows, as the engine's library expects; elsewhere there is only one. */
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define KVX_CALL __stdcall
#else
#define KVX_CALL
#endif

/* Exported by the engine library only; a program that loads it at run time
 * declares nothing to import. */
#if defined(KVX_BUILDING_ENGINE) && defined(_WIN32)
#define KVX_EXPORT __declspec(dllexport)
#elif defined(KVX_BUILDING_ENGINE)
#define KVX_EXPORT __attribute__((visibility("default")))
#else
#define KVX_EXPORT
#endif

/* Every entry point returns a result code; 0 is success. */
typedef uint16_t KvxResult;
#define KVX_OK ((KvxResult)0)

/* The only interface version this program speaks. */
#define KVX_VERSION ((uint16_t)300)

#define KVX_MSG_LEN 128 /* every text field and GetErrorString's buffer */

typedef struct KvxEnv KvxEnv; /* environment record; the program passes none */
typedef struct KvxSessionRec* KvxSession;
typedef struct KvxCursorRec* KvxCursor;

/* Filled by GetErrorInfo: the most recent failure and up to four contexts,
 * each a zero-terminated text. 642 bytes, packed, as the engine lays it out. */
#pragma pack(push, 1)
typedef struct KvxErrorInfo {
  uint16_t code;
  char codeText[KVX_MSG_LEN];
  char context1[KVX_MSG_LEN];
  char context2[KVX_MSG_LEN];
  char context3[KVX_MSG_LEN];
  char context4[KVX_MSG_LEN];
} KvxErrorInfo;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(KvxErrorInfo) == 642, "engine error record is 642 bytes");
static_assert(offsetof(KvxErrorInfo, codeText) == 2, "codeText at 2");
static_assert(offsetof(KvxErrorInfo, context1) == 130, "context1 at 130");
static_assert(offsetof(KvxErrorInfo, context2) == 258, "context2 at 258");
static_assert(offsetof(KvxErrorInfo, context3) == 386, "context3 at 386");
static_assert(offsetof(KvxErrorInfo, context4) == 514, "context4 at 514");
#endif

/* The entry points, as X(name, parameter list, argument list), so the
 * import layer can declare a pointer for and resolve each without naming it twice. */
#define KVX_ENTRY_POINTS(X)                                                                                           \
  X(InitEngine, (uint16_t version, const KvxEnv* env), (version, env))                                                \
  X(ExitEngine, (void), ())                                                                                           \
  X(StartSession, (const char* name, KvxSession* session, const char* netDir), (name, session, netDir))               \
  X(SetCurrentSession, (KvxSession session), (session))                                                               \
  X(OpenConfigList, (KvxSession session, uint16_t openMode, uint16_t shareMode, const char* path, KvxCursor* cursor), \
    (session, openMode, shareMode, path, cursor))                                                                     \
  X(CloseCursor, (KvxCursor * cursor), (cursor))                                                                      \
  X(AddPassword, (const char* password), (password))                                                                  \
  X(DropPassword, (const char* password), (password))                                                                 \
  X(GetErrorInfo, (uint8_t full, KvxErrorInfo * info), (full, info))                                                  \
  X(GetErrorString, (KvxResult code, char* text), (code, text))

#ifdef KVX_BUILDING_ENGINE
#define KVX_DECLARE_ENTRY(name, params, args) KVX_EXPORT KvxResult KVX_CALL name params;
KVX_ENTRY_POINTS(KVX_DECLARE_ENTRY)
#undef KVX_DECLARE_ENTRY
#endif

#ifdef __cplusplus
}
#endif

#endif /* KVXAPI_H */
