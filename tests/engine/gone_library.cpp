// A library the "needy" test engine imports and that is never beside it: the
// engine then fails to load for a dependency, as at a site that left one out.
#ifdef _WIN32
#define KVX_GONE_EXPORT __declspec(dllexport)
#else
#define KVX_GONE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" KVX_GONE_EXPORT int KvxGoneLibrary(void) { return 1; }
