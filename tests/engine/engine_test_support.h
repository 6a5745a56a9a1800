// Helpers for the engine tests: the built libraries' folders, settings written
// into the temporary registry store, and the test engine's control calls.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "engine_import.h"
#include "fake_engine.h"
#include "notices.h"
#include "registry_store.h"

namespace engine_test {

inline const std::string StandinDir = KVX_STANDIN_DIR;  // the engine stand-in
inline const std::string FakeDir = KVX_FAKE_DIR;        // the test engine
inline const std::string PartialDir = KVX_PARTIAL_DIR;  // the test engine without DropPassword
inline const std::string LibraryFile = "libkvxengine.so";

inline const char* const QuorvelKey = "Software\\Halvorn\\Quorvel";
inline const char* const InitKey = "Software\\Halvorn\\Quorvel\\Settings\\SYSTEM\\INIT";

// Writes one string value into the store that $OMBRINE_REGISTRY names.
inline void SetSetting(const std::string& Key, const std::string& Name, const std::string& Data) {
  const auto Store = registry::Store::Open(registry::DefaultStorePath(), registry::Store::Access::Write);
  const auto K = Store->CreateKey(Key);
  if (!K) throw std::runtime_error("cannot create key " + Key);
  Store->SetValue(*K, Name, TypeCode(RegType::String), Data);
}

inline void DeleteSetting(const std::string& Key, const std::string& Name) {
  const auto Store = registry::Store::Open(registry::DefaultStorePath(), registry::Store::Access::Write);
  if (const auto K = Store->FindKey(Key)) Store->DeleteValue(*K, Name);
}

// True when the library at Path is loaded in this process.
inline bool IsLoaded(const std::string& Path) {
  void* Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (Handle) dlclose(Handle);
  return Handle != nullptr;
}

// Holds the test engine loaded for the life of the object, so the import layer
// loads this same instance, and reaches its control calls.
class FakeEngine {
 public:
  FakeEngine() : FHandle(dlopen((FakeDir + "/" + LibraryFile).c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!FHandle) throw std::runtime_error(dlerror());
    Reset = Symbol<decltype(&KvxFakeReset)>("KvxFakeReset");
    FailOn = Symbol<decltype(&KvxFakeFailOn)>("KvxFakeFailOn");
    SetRecord = Symbol<decltype(&KvxFakeSetRecord)>("KvxFakeSetRecord");
    Calls = Symbol<decltype(&KvxFakeCalls)>("KvxFakeCalls");
    LastVersion = Symbol<decltype(&KvxFakeLastVersion)>("KvxFakeLastVersion");
    Reset();
  }
  ~FakeEngine() { dlclose(FHandle); }
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  decltype(&KvxFakeReset) Reset;
  decltype(&KvxFakeFailOn) FailOn;
  decltype(&KvxFakeSetRecord) SetRecord;
  decltype(&KvxFakeCalls) Calls;
  decltype(&KvxFakeLastVersion) LastVersion;

 private:
  template <class F>
  F Symbol(const char* Name) {
    void* S = dlsym(FHandle, Name);
    if (!S) throw std::runtime_error(std::string("test engine lacks ") + Name);
    return reinterpret_cast<F>(S);
  }
  void* FHandle;
};

inline std::string Text(const char* Field) { return std::string(Field, strnlen(Field, KVX_MSG_LEN)); }

}  // namespace engine_test
