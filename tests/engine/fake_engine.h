// The test engine library's control calls: a test reaches them through the
// library's exports, then chooses which entry point fails and how.
#pragma once

#include "kvxapi/kvxapi.h"

extern "C" {
// Forgets every planned failure, record and count.
KVX_EXPORT void KvxFakeReset(void);
// Entry (an entry point's name) returns Code from now on; GetErrorInfo and
// GetErrorString then leave the caller's record or buffer untouched.
KVX_EXPORT void KvxFakeFailOn(const char* Entry, KvxResult Code);
// GetErrorInfo gives Record from now on, instead of one naming the last failure.
KVX_EXPORT void KvxFakeSetRecord(const KvxErrorInfo* Record);
KVX_EXPORT int KvxFakeCalls(const char* Entry);
KVX_EXPORT uint16_t KvxFakeLastVersion(void);
}
