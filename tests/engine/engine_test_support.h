// Helpers for the engine tests: the built libraries' folders, settings written
// into the test's registry, and the test engine's control calls.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <stdexcept>
#include <string>

#include "fake_engine.h"
#include "platform/platform.h"
#include "platform/registry_host.h"
#include "setup/engine_import.h"
#include "setup/engine_import_layer.h"
#include "setup/notices.h"
#include "tests/support/test_support.h"
#ifdef _WIN32
#include "system/win32/win_text.h"
#endif

namespace engine_test {

// The settings the tests write, and DLLPATH the import layer reads, go where
// the stand-in of this build reads: on Windows the view of its own
// architecture (what ombrine-cli --registry-view 64 chooses for the x64
// build). The store off Windows has one view.
inline constexpr RegistryView EngineView = sizeof(void*) == 8 ? RegistryView::Bits64 : RegistryView::Bits32;

using testing_support::Sep;

inline const std::string StandinDir = testing_support::BuildPath(KVX_STANDIN_DIR);  // the engine stand-in
inline const std::string FakeDir = testing_support::BuildPath(KVX_FAKE_DIR);        // the test engine
inline const std::string PartialDir =
    testing_support::BuildPath(KVX_PARTIAL_DIR);  // the test engine without DropPassword
inline const std::string NeedyDir =
    testing_support::BuildPath(KVX_NEEDY_DIR);  // the test engine, needing a library never beside it
#ifdef _WIN32
inline const std::string LibraryFile = "kvxengine.dll";
#else
inline const std::string LibraryFile = "libkvxengine.so";
#endif

inline const char* const QuorvelKey = "Software\\Halvorn\\Quorvel";
inline const char* const InitKey = "Software\\Halvorn\\Quorvel\\Settings\\SYSTEM\\INIT";

constexpr KvxResult LoadFailed = EngineImportLayer::LoadFailed;
constexpr KvxResult NotLoaded = EngineImportLayer::NotLoaded;

// Writes one string value into the registry the engine reads (the test's own,
// see TempRegistry; on Windows the engine, loaded into this process, reads it
// through the same redirection of HKEY_LOCAL_MACHINE).
inline void SetSetting(const std::string& Key, const std::string& Name, const std::string& Data) {
  const auto Registry = NewRegistryAccess(RegistryMode::Write, EngineView);
  Registry->CreateKey(Key);
  Registry->SetValue(Key, RegValue{Name, static_cast<uint32_t>(RegType::String), Data});
}

inline void DeleteSetting(const std::string& Key, const std::string& Name) {
  NewRegistryAccess(RegistryMode::Write, EngineView)->DeleteValue(Key, Name);
}

inline std::string Setting(const std::string& Key, const std::string& Name) {
  const auto Value = NewRegistryAccess(RegistryMode::Read, EngineView)->GetValue(Key, Name);
  if (!Value) throw std::runtime_error("no setting " + Name);
  return Value->Data;
}

// A library loaded by this test for the life of the object.
class TestLibrary {
 public:
  explicit TestLibrary(const std::string& Path) {
#ifdef _WIN32
    FHandle = LoadLibraryExW(Wide(Path).c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!FHandle) throw std::runtime_error("cannot load " + Path);
#else
    FHandle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) throw std::runtime_error(dlerror());
#endif
  }
  ~TestLibrary() {
#ifdef _WIN32
    FreeLibrary(FHandle);
#else
    dlclose(FHandle);
#endif
  }
  TestLibrary(const TestLibrary&) = delete;
  TestLibrary& operator=(const TestLibrary&) = delete;

  template <class F>
  F Symbol(const char* Name) const {
#ifdef _WIN32
    const auto S = reinterpret_cast<void (*)()>(GetProcAddress(FHandle, Name));
#else
    const auto S = reinterpret_cast<void (*)()>(dlsym(FHandle, Name));
#endif
    if (!S) throw std::runtime_error(std::string("the library lacks ") + Name);
    return reinterpret_cast<F>(S);
  }

  // True when the library at Path is loaded in this process.
  static bool IsLoaded(const std::string& Path) {
#ifdef _WIN32
    return GetModuleHandleW(Wide(Path).c_str()) != nullptr;
#else
    void* Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (Handle) dlclose(Handle);
    return Handle != nullptr;
#endif
  }

 private:
#ifdef _WIN32
  static std::wstring Wide(const std::string& Ascii) { return std::wstring(Ascii.begin(), Ascii.end()); }
  HMODULE FHandle;
#else
  void* FHandle;
#endif
};

inline bool IsLoaded(const std::string& Path) { return TestLibrary::IsLoaded(Path); }

// Holds the test engine loaded for the life of the object, so the import layer
// loads this same instance, and reaches its control calls.
class FakeEngine {
 public:
  FakeEngine()
      : FLibrary(FakeDir + Sep + LibraryFile),
        Reset(FLibrary.Symbol<decltype(&KvxFakeReset)>("KvxFakeReset")),
        FailOn(FLibrary.Symbol<decltype(&KvxFakeFailOn)>("KvxFakeFailOn")),
        SetRecord(FLibrary.Symbol<decltype(&KvxFakeSetRecord)>("KvxFakeSetRecord")),
        Calls(FLibrary.Symbol<decltype(&KvxFakeCalls)>("KvxFakeCalls")),
        LastVersion(FLibrary.Symbol<decltype(&KvxFakeLastVersion)>("KvxFakeLastVersion")) {
    Reset();
  }

 private:
  TestLibrary FLibrary;

 public:
  decltype(&KvxFakeReset) Reset;
  decltype(&KvxFakeFailOn) FailOn;
  decltype(&KvxFakeSetRecord) SetRecord;
  decltype(&KvxFakeCalls) Calls;
  decltype(&KvxFakeLastVersion) LastVersion;
};

// The start of the words for a library that is not there: the system's own
// off Windows; on Windows ours, since the system's "module not found" does not
// tell the library from one it depends on.
inline std::string NoSuchLibraryText() {
#ifdef _WIN32
  return "the library or one it depends on could not be found";
#else
  return "cannot open shared object file";
#endif
}

// The system's words for a file that is not there.
inline std::string NoSuchFileText() {
#ifdef _WIN32
  return win::ErrorMessage(ERROR_FILE_NOT_FOUND);
#else
  return "No such file or directory";
#endif
}

inline std::string Text(const char* Field) { return std::string(Field, std::find(Field, Field + KVX_MSG_LEN, '\0')); }

}  // namespace engine_test
