// The import layer: where it looks for the engine library, what it refuses to
// load, and how it explains a library it could not load.
#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "kvxapi/kvx_context_text.h"
#include "platform/library_architecture.h"
#include "tests/support/test_support.h"

#ifdef _WIN32
#include "system/win32/win_text.h"
#else
#include <cstdlib>

#include "platform/posix/library_loader_posix.h"
#endif

using namespace engine_test;
using testing_support::TempDir;
using testing_support::TempRegistry;

TEST(EngineImport, SplitsDllPathAtSemicolonsDroppingBlanksAndEmptyFolders) {
  const struct {
    const char* DllPath;
    std::vector<std::string> Folders;
  } Cases[] = {
      {"", {}},
      {" ; ;\t;", {}},
      {"/opt/kvx", {"/opt/kvx"}},
      {"  /a ;/b;; /c d  ;", {"/a", "/b", "/c d"}},
      {";/b;/a", {"/b", "/a"}},
      {"C:\\Program Files\\KVX ; \\\\server\\kvx", {"C:\\Program Files\\KVX", "\\\\server\\kvx"}},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(EngineImportLayer::SplitDllPath(C.DllPath), C.Folders) << "DLLPATH: " << C.DllPath;
}

#ifndef _WIN32
TEST(EngineImport, KnowsWhenTheLoadersSearchPathNamesTheCurrentDirectory) {
  const struct {
    const char* SearchPath;
    bool NamesCurrentDir;
  } Cases[] = {
      {nullptr, false}, {"", false},    {"/usr/lib", false}, {"/a:/b;/c", false}, {"$ORIGIN/../lib", false},
      {"/a:", true},    {":/a", true},  {"/a::/b", true},    {"lib", true},       {"./lib", true},
      {".", true},      {"$LIB", true},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(SearchPathNamesCurrentDir(C.SearchPath), C.NamesCurrentDir)
        << "LD_LIBRARY_PATH: " << (C.SearchPath ? C.SearchPath : "(unset)");
}
#endif

namespace {

// The first bytes of an ELF object: class 1 (32-bit) or 2 (64-bit), data 1
// (little-endian) or 2 (big-endian), and the machine.
std::string ElfHead(char Class, char Data, uint16_t Machine) {
  std::string Head = std::string(
                         "\x7F"
                         "ELF",
                         4) +
                     Class + Data + std::string(58, '\0');
  Head[18] = static_cast<char>(Data == 1 ? Machine & 0xFF : Machine >> 8);
  Head[19] = static_cast<char>(Data == 1 ? Machine >> 8 : Machine & 0xFF);
  return Head;
}

// The first bytes of a PE image: the DOS header pointing at the PE header at
// 0x80, its machine, and the optional header's magic (0x10B PE32, 0x20B PE32+).
std::string PeHead(uint16_t Machine, uint16_t Magic) {
  std::string Head(0x200, '\0');
  Head[0] = 'M', Head[1] = 'Z', Head[0x3C] = '\x80';
  Head.replace(0x80, 4, std::string("PE\0\0", 4));
  Head[0x84] = static_cast<char>(Machine & 0xFF), Head[0x85] = static_cast<char>(Machine >> 8);
  Head[0x98] = static_cast<char>(Magic & 0xFF), Head[0x99] = static_cast<char>(Magic >> 8);
  return Head;
}

const LibraryArchitecture PeX64{LibraryArchitecture::Format::Pe, 0x8664, 64};
const LibraryArchitecture PeX86{LibraryArchitecture::Format::Pe, 0x014C, 32};
const LibraryArchitecture ElfX64{LibraryArchitecture::Format::Elf, 62, 64};
const LibraryArchitecture ElfX86{LibraryArchitecture::Format::Elf, 3, 32};

}  // namespace

TEST(EngineImport, TellsALibraryOfAnotherArchitectureFromItsHeader) {
  const struct {
    const char* Name;
    std::string Head;
    LibraryArchitecture Program;
    std::optional<std::string> Explanation;
  } Cases[] = {
      {"32-bit engine, 64-bit Windows program", PeHead(0x014C, 0x10B), PeX64,
       "x86 (32-bit) library; this Ombrine is x64 (64-bit): use the x86 build of Ombrine"},
      {"64-bit engine, 32-bit Windows program", PeHead(0x8664, 0x20B), PeX86,
       "x64 (64-bit) library; this Ombrine is x86 (32-bit): use the x64 build of Ombrine"},
      {"ARM64 engine: no build of ours loads it", PeHead(0xAA64, 0x20B), PeX64,
       "ARM64 (64-bit) library; this Ombrine is x64 (64-bit): it needs an x64 engine library"},
      {"unknown machine: the word size from the magic", PeHead(0x1234, 0x20B), PeX86,
       "machine 0x1234 (64-bit) library; this Ombrine is x86 (32-bit): it needs an x86 engine library"},
      {"32-bit ELF, 64-bit program", ElfHead(1, 1, 3), ElfX64,
       "x86 (32-bit) library; this Ombrine is x64 (64-bit): it needs an x64 engine library"},
      {"64-bit ELF, 32-bit program", ElfHead(2, 1, 62), ElfX86,
       "x64 (64-bit) library; this Ombrine is x86 (32-bit): it needs an x86 engine library"},
      {"big-endian ELF", ElfHead(2, 2, 183), ElfX64,
       "ARM64 (64-bit) library; this Ombrine is x64 (64-bit): it needs an x64 engine library"},
      // Nothing to explain: the system's own reason stands.
      {"same PE architecture", PeHead(0x8664, 0x20B), PeX64, std::nullopt},
      {"same ELF architecture", ElfHead(1, 1, 3), ElfX86, std::nullopt},
      {"a Windows library on Linux", PeHead(0x014C, 0x10B), ElfX64, std::nullopt},
      {"not a library", "not a shared library", PeX64, std::nullopt},
      {"cut short before the machine", PeHead(0x014C, 0x10B).substr(0, 0x84), PeX64, std::nullopt},
      {"PE header beyond the bytes read", "MZ" + std::string(0x3A, '\0') + std::string("\xFF\xFF\0\0", 4), PeX64,
       std::nullopt},
      {"unknown ELF class", ElfHead(3, 1, 3), ElfX64, std::nullopt},
      {"empty file", "", ElfX64, std::nullopt},
  };
  for (const auto& C : Cases) EXPECT_EQ(ArchitectureMismatch(C.Head, C.Program), C.Explanation) << C.Name;
}

#ifdef _WIN32
// Some system texts carry inserts for the file a call was given; none reaches
// a user raw.
TEST(EngineImport, SystemTextsGetTheFileNameForTheirInsertsOrLeaveThemOut) {
  const struct {
    const char* Text;
    const char* Insert;
    const char* Shown;
  } Cases[] = {
      {"Bad EXE format for %1.", "kvxengine.dll", "Bad EXE format for kvxengine.dll."},
      {"%1 is not a valid Win32 application.", "kvxengine.dll", "kvxengine.dll is not a valid Win32 application."},
      {"%1 is not a valid Win32 application.", "", "is not a valid Win32 application."},
      {"Bad EXE format for %1.", "", "Bad EXE format for."},
      {"Insert %2 into drive %1.", "", "Insert into drive."},
      {"%1!s! then %12 then %3!lu!.", "x", "x then x then x."},
      {"100% sure, %% kept, %n kept, %0", "x", "100% sure, %% kept, %n kept, %0"},
  };
  for (const auto& C : Cases) EXPECT_EQ(win::FillInserts(C.Text, C.Insert), C.Shown) << C.Text;

  // The system's own bad-format text, as the loader shows it.
  for (const std::string Insert : {"kvxengine.dll", ""}) {
    const std::string Shown = win::ErrorMessage(ERROR_BAD_EXE_FORMAT, Insert);
    EXPECT_EQ(Shown.find('%'), std::string::npos) << Shown;
    EXPECT_NE(Shown, "system error " + std::to_string(ERROR_BAD_EXE_FORMAT));
    if (!Insert.empty()) {
      EXPECT_NE(Shown.find(Insert), std::string::npos) << Shown;
    }
  }
}
#endif

// Makes Path the current directory while it lives.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& Path) : FPrevious(std::filesystem::current_path()) {
    std::filesystem::current_path(Path);
  }
  ~CurrentDirectory() { std::filesystem::current_path(FPrevious); }

 private:
  std::filesystem::path FPrevious;
};

class ImportTest : public testing::Test {
 protected:
  void SetDllPath(const std::string& Value) { SetSetting(QuorvelKey, "DLLPATH", Value); }
  KvxErrorInfo LastError() {
    KvxErrorInfo Info{};
    EXPECT_EQ(Import->GetErrorInfo(0, &Info), KVX_OK);
    return Info;
  }
  // A copy of the library in Folder, below Dir.
  std::string CopyInto(const std::string& Library, const std::string& Folder) {
    std::filesystem::create_directories(Dir.File(Folder));
    const std::string Copy = Dir.File(Folder) + Sep + LibraryFile;
    std::filesystem::copy_file(Library, Copy);
    return Copy;
  }

  TempRegistry Registry;
  TempDir Dir;
  std::unique_ptr<EngineImport> Import = NewEngineImport(EngineView);
};

TEST_F(ImportTest, LoadsTheFirstDllPathFolderHoldingTheLibraryAndPasses300) {
  FakeEngine Fake;
  std::filesystem::create_directory(Dir.File("empty"));
  SetDllPath(" ; " + Dir.File("missing") + " ;" + Dir.File("empty") + "; " + FakeDir + " ;" + StandinDir);

  ASSERT_EQ(Import->InitEngine(nullptr), KVX_OK);
  EXPECT_EQ(Fake.Calls("InitEngine"), 1);
  EXPECT_EQ(Fake.LastVersion(), 300);
}

TEST_F(ImportTest, ExplainsALibraryItCouldNotFind) {
  SetDllPath(Dir.File("first") + ";" + Dir.File("second"));

  ASSERT_EQ(Import->InitEngine(nullptr), LoadFailed);
  const KvxErrorInfo Info = LastError();
  EXPECT_EQ(Info.code, LoadFailed);
  EXPECT_EQ(Text(Info.context1), "Could not load the KVX engine library " + LibraryFile);
  EXPECT_EQ(Text(Info.context2), "DLLPATH folders: " + Dir.File("first") + "; " + Dir.File("second"));
  EXPECT_EQ(Text(Info.context3), "Then the system library search (never the current directory)");
  // The loader's own words for the last attempt, the bare-name search: its reason first.
  EXPECT_THAT(Text(Info.context4), testing::StartsWith("Last attempt: " + NoSuchLibraryText()));
  EXPECT_THAT(Text(Info.context4), testing::EndsWith(": " + LibraryFile));

  char Buffer[KVX_MSG_LEN];
  Import->GetErrorString(LoadFailed, Buffer);
  EXPECT_EQ(std::string(Buffer), "The KVX engine library " + LibraryFile + " could not be loaded");
  // A code only the engine could explain still gets a text, never garbage.
  EXPECT_EQ(Import->GetErrorString(77, Buffer), NotLoaded);
  EXPECT_STREQ(Buffer, "KVX engine result code 77 (the engine library is not loaded)");
}

TEST_F(ImportTest, SaysWhenDllPathIsUnsetOrUnreadable) {
  // Nothing written yet: the registry holds no DLLPATH.
  ASSERT_EQ(Import->InitEngine(nullptr), LoadFailed);
  EXPECT_EQ(Text(LastError().context2), "DLLPATH is not set in HKEY_LOCAL_MACHINE\\Software\\Halvorn\\Quorvel");

  const auto Access = NewRegistryAccess(RegistryMode::Write, EngineView);
  Access->CreateKey(QuorvelKey);
  Access->SetValue(QuorvelKey, RegValue{"DLLPATH", static_cast<uint32_t>(RegType::Dword), std::string(4, '\1')});
  ASSERT_EQ(Import->InitEngine(nullptr), LoadFailed);
  EXPECT_EQ(Text(LastError().context2), "DLLPATH could not be read: it is not a string value");

#ifndef _WIN32
  // A damaged store: its own failure text follows.
  testing_support::WriteFile(Registry.StorePath(), "not a registry store" + std::string(5000, '\x7f'));
  ASSERT_EQ(Import->InitEngine(nullptr), LoadFailed);
  EXPECT_THAT(Text(LastError().context2), testing::StartsWith("DLLPATH could not be read: "));
  EXPECT_THAT(Text(LastError().context2), testing::HasSubstr("damaged"));
#endif
}

TEST_F(ImportTest, RefusesEveryOtherCallUntilALibraryIsLoaded) {
  KvxSession Session = nullptr;
  KvxCursor Cursor = nullptr;
  const std::pair<const char*, std::function<KvxResult()>> Calls[] = {
      {"ExitEngine", [&] { return Import->ExitEngine(); }},
      {"StartSession", [&] { return Import->StartSession("S", &Session, nullptr); }},
      {"SetCurrentSession", [&] { return Import->SetCurrentSession(Session); }},
      {"OpenConfigList", [&] { return Import->OpenConfigList(nullptr, 0, 0, "\\", &Cursor); }},
      {"CloseCursor", [&] { return Import->CloseCursor(&Cursor); }},
      {"AddPassword", [&] { return Import->AddPassword("P"); }},
      {"DropPassword", [&] { return Import->DropPassword("P"); }},
  };
  for (const auto& [Name, Call] : Calls) {
    EXPECT_EQ(Call(), NotLoaded) << Name;
    const KvxErrorInfo Info = LastError();
    EXPECT_EQ(Info.code, NotLoaded) << Name;
    EXPECT_EQ(Text(Info.context1), std::string(Name) + " was called while the KVX engine library is not loaded");
  }
}

TEST_F(ImportTest, ALibraryLackingAnEntryPointIsALoadFailure) {
  // A copy, so the path in the record does not depend on where the build lies.
  const std::string Partial = CopyInto(PartialDir + Sep + LibraryFile, "partial");
  SetDllPath(Dir.File("partial"));

  ASSERT_EQ(Import->InitEngine(nullptr), LoadFailed);
  EXPECT_EQ(Text(LastError().context4), "Last attempt: lacks the entry point DropPassword: " + Partial);
  EXPECT_FALSE(IsLoaded(Partial));
  EXPECT_EQ(Import->AddPassword("P"), NotLoaded);
}

// An installation in a deep folder: each context keeps its reason and the end
// of the path, which names the file.
TEST_F(ImportTest, KeepsTheReasonAndTheEndOfADeepPath) {
  // Deep enough to overflow a context, short enough for every system's paths.
  std::string Deep;
  while (Dir.Path().size() + Deep.size() < 150)
    Deep += (Deep.empty() ? "" : std::string(1, Sep)) + std::string(20, 'd');
  const std::string Partial = CopyInto(PartialDir + Sep + LibraryFile, Deep + Sep + "partial");
  std::filesystem::create_directories(Dir.File(Deep + Sep + "broken"));
  const std::string Broken = Dir.File(Deep + Sep + "broken" + Sep + LibraryFile);
  testing_support::WriteFile(Broken, "not a shared library");
  const std::string Base = Dir.File(Deep);

  const struct {
    const char* Name;
    std::string DllPath;
    int Context;         // 2 or 4
    std::string Reason;  // empty: the loader's own words, whatever they are
    std::string Path;
  } Cases[] = {
      {"missing entry point", Base + Sep + "partial", 4, "Last attempt: lacks the entry point DropPassword: ", Partial},
      {"broken library", Base + Sep + "broken", 4, "", Broken},
      {"folders searched", Base + Sep + "none;" + Base + Sep + "partial2", 2,
       "DLLPATH folders: ", Base + Sep + "none; " + Base + Sep + "partial2"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    SetDllPath(C.DllPath);
    ASSERT_EQ(Import->InitEngine(nullptr), LoadFailed);
    const KvxErrorInfo Info = LastError();
    const std::string Context = Text(C.Context == 2 ? Info.context2 : Info.context4);
    EXPECT_EQ(Context.size(), KVX_MSG_LEN - 1u) << Context;
    // The reason, then "..." for the start of the path that did not fit, then its end.
    const size_t Elided = Context.find("...");
    ASSERT_NE(Elided, std::string::npos) << Context;
    const std::string Head = Context.substr(0, Elided);
    EXPECT_EQ(Head.find(Sep), std::string::npos) << "no part of the path before the reason: " << Context;
    if (!C.Reason.empty()) {
      EXPECT_EQ(Head, C.Reason);
    }
    const std::string Kept = Context.substr(Elided + 3);
    EXPECT_GT(Kept.size(), 20u) << Context;
    EXPECT_THAT(C.Path, testing::EndsWith(Kept)) << Context;
  }
}

TEST_F(ImportTest, ABrokenLibraryInADllPathFolderIsReportedNotPassedOver) {
  FakeEngine Fake;
  testing_support::WriteFile(Dir.File(LibraryFile), "not a shared library");
  SetDllPath(Dir.Path() + ";" + FakeDir);

  ASSERT_EQ(Import->InitEngine(nullptr), LoadFailed);
  const KvxErrorInfo Info = LastError();
  EXPECT_EQ(Text(Info.context3), "System library search: not tried, DLLPATH named the library");
  // The loader's reason first, then the file it refused.
  EXPECT_THAT(Text(Info.context4), testing::StartsWith("Last attempt: "));
  EXPECT_THAT(Text(Info.context4), testing::Not(testing::StartsWith("Last attempt: " + Dir.File(LibraryFile))));
  EXPECT_THAT(Text(Info.context4), testing::EndsWith(": " + Dir.File(LibraryFile)));
#ifdef _WIN32
  // The system's bad-format text, its insert filled with the library's name.
  EXPECT_THAT(Text(Info.context4),
              testing::StartsWith("Last attempt: " + win::ErrorMessage(ERROR_BAD_EXE_FORMAT, LibraryFile) + ": "));
  EXPECT_THAT(Text(Info.context4), testing::Not(testing::HasSubstr("%")));
#endif
  EXPECT_EQ(Fake.Calls("InitEngine"), 0);
}

// A copy of the test engine whose header names the other architecture of the
// pair this system's builds come in (x86 and x64): the loader refuses it, and
// the record says what it is and what to do instead of the loader's words.
TEST_F(ImportTest, NamesTheArchitectureOfALibraryBuiltForTheOtherOne) {
  const LibraryArchitecture Program = ProgramArchitecture();
  const bool Wide = Program.Bits == 64;
  const std::string Other = CopyInto(FakeDir + Sep + LibraryFile, "other");
  std::string Bytes = testing_support::ReadFile(Other);
  auto Put16 = [&](size_t At, uint16_t Value) {
    Bytes[At] = static_cast<char>(Value & 0xFF);
    Bytes[At + 1] = static_cast<char>(Value >> 8);
  };
#ifdef _WIN32
  const size_t Pe = static_cast<uint8_t>(Bytes[0x3C]) | static_cast<size_t>(static_cast<uint8_t>(Bytes[0x3D])) << 8;
  Put16(Pe + 4, Wide ? 0x014C : 0x8664);
  const std::string Expected = Wide
                                   ? "x86 (32-bit) library; this Ombrine is x64 (64-bit): use the x86 build of Ombrine"
                                   : "x64 (64-bit) library; this Ombrine is x86 (32-bit): use the x64 build of Ombrine";
#else
  Bytes[4] = Wide ? 1 : 2;  // the ELF class
  Put16(18, Wide ? 3 : 62);
  const std::string Expected =
      Wide ? "x86 (32-bit) library; this Ombrine is x64 (64-bit): it needs an x64 engine library"
           : "x64 (64-bit) library; this Ombrine is x86 (32-bit): it needs an x86 engine library";
#endif
  ASSERT_EQ(ArchitectureName(Program), Wide ? "x64 (64-bit)" : "x86 (32-bit)") << "built for neither of the pair";
  testing_support::WriteFile(Other, Bytes);
  SetDllPath(Dir.File("other"));

  ASSERT_EQ(Import->InitEngine(nullptr), LoadFailed);
  const KvxErrorInfo Info = LastError();
  EXPECT_EQ(Text(Info.context1), "Could not load the KVX engine library " + LibraryFile);
  EXPECT_EQ(Text(Info.context4), KvxContextText("Last attempt: " + Expected + ": ", Other));
  EXPECT_FALSE(IsLoaded(Other));
}

// A library that is there but needs one that is not: the record must not read
// as if the engine library itself were missing.
TEST_F(ImportTest, TellsAMissingDependencyFromAMissingLibrary) {
  const std::string Needy = NeedyDir + Sep + LibraryFile;
#ifdef _WIN32
  const std::string Reason = "a library it depends on could not be found";
#else
  const std::string Reason = "libkvxgone.so, a library it depends on, could not be found";
#endif
  SetDllPath(NeedyDir);

  ASSERT_EQ(Import->InitEngine(nullptr), LoadFailed);
  EXPECT_EQ(Text(LastError().context4), KvxContextText("Last attempt: " + Reason + ": ", Needy));
  EXPECT_FALSE(IsLoaded(Needy));
}

// A library planted in the folder the tool was started from is never loaded,
// neither by the system search nor through a relative DLLPATH folder.
TEST_F(ImportTest, NeverLoadsALibraryFromTheCurrentDirectory) {
  const std::string Planted = Dir.File(LibraryFile);
  std::filesystem::copy_file(FakeDir + Sep + LibraryFile, Planted);
  const std::string PlantedBelow = CopyInto(FakeDir + Sep + LibraryFile, "lib");
  const CurrentDirectory Inside(Dir.Path());

  const std::string Lib = "lib" + std::string(1, Sep);
  std::vector<std::string> DllPaths = {"", ".", "lib", "." + std::string(1, Sep) + "lib;.", " ; " + Lib + " "};
#ifdef _WIN32
  // Relative to the current drive's root, and to the current folder of drive C:.
  const std::string Drive = Dir.Path().substr(0, 2);
  DllPaths.insert(DllPaths.end(), {"\\lib", Drive + "lib", Drive + "."});
#endif
  for (const std::string& DllPath : DllPaths) {
    SetDllPath(DllPath);
    EXPECT_EQ(Import->InitEngine(nullptr), LoadFailed) << "DLLPATH: " << DllPath;
    EXPECT_FALSE(IsLoaded(Planted)) << "DLLPATH: " << DllPath;
    EXPECT_FALSE(IsLoaded(PlantedBelow)) << "DLLPATH: " << DllPath;
  }
  SetDllPath(" ; " + Lib + " ");
  EXPECT_EQ(Import->InitEngine(nullptr), LoadFailed);
  EXPECT_EQ(Text(LastError().context2), "DLLPATH folders (skipped, not absolute: " + Lib + "): none usable");
}

#ifndef _WIN32
// Sets an environment variable while it lives, then puts the previous value back.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* Name, const char* Value) : FName(Name) {
    if (const char* Old = std::getenv(Name)) FOld = Old;
    setenv(Name, Value, 1);
  }
  ~ScopedEnvironment() {
    if (FOld)
      setenv(FName, FOld->c_str(), 1);
    else
      unsetenv(FName);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* FName;
  std::optional<std::string> FOld;
};

// A search the import layer refuses is the last attempt, with its reason.
TEST_F(ImportTest, ExplainsASystemSearchItRefused) {
  SetDllPath(Dir.File("missing"));
  const ScopedEnvironment SearchPath("LD_LIBRARY_PATH", "/opt/kvx::/usr/lib");

  ASSERT_EQ(Import->InitEngine(nullptr), LoadFailed);
  const KvxErrorInfo Info = LastError();
  EXPECT_EQ(Text(Info.context2), "DLLPATH folders: " + Dir.File("missing"));
  EXPECT_EQ(Text(Info.context3), "System library search: skipped, it would look in the current directory");
  EXPECT_EQ(Text(Info.context4), "Last attempt: LD_LIBRARY_PATH names the current directory");
}
#endif

TEST_F(ImportTest, LooksForTheLibraryAfreshAtEachStartAndKeepsItUntilThen) {
  FakeEngine Fake;
  SetDllPath(FakeDir);
  ASSERT_EQ(Import->InitEngine(nullptr), KVX_OK);

  // A started engine is not looked for again: its own answer to a second start
  // comes back. The new DLLPATH names a broken library, so no search by name
  // follows (on Windows that would find the test engine this test holds
  // loaded: a module already loaded answers a load by its bare name).
  testing_support::WriteFile(Dir.File(LibraryFile), "not a shared library");
  SetDllPath(Dir.Path());
  Fake.FailOn("InitEngine", 2);
  EXPECT_EQ(Import->InitEngine(nullptr), 2);
  EXPECT_EQ(Fake.Calls("InitEngine"), 2);

  // After ExitEngine the library stays loaded and answers...
  ASSERT_EQ(Import->ExitEngine(), KVX_OK);
  KvxSession Session = nullptr;
  EXPECT_EQ(Import->StartSession("S", &Session, nullptr), KVX_OK);
  EXPECT_EQ(Fake.Calls("StartSession"), 1);

  // ...until the next start, which follows the changed DLLPATH.
  EXPECT_EQ(Import->InitEngine(nullptr), LoadFailed);
  EXPECT_EQ(Import->StartSession("S", &Session, nullptr), NotLoaded);
  Fake.Reset();
  SetDllPath(FakeDir);
  EXPECT_EQ(Import->InitEngine(nullptr), KVX_OK);
  EXPECT_EQ(Fake.Calls("InitEngine"), 1);
}

TEST_F(ImportTest, ShutsAStartedEngineDownWhenDestroyed) {
  FakeEngine Fake;
  SetDllPath(FakeDir);
  {
    const auto Scoped = NewEngineImport(EngineView);
    ASSERT_EQ(Scoped->InitEngine(nullptr), KVX_OK);
  }
  EXPECT_EQ(Fake.Calls("ExitEngine"), 1);
  {
    const auto Scoped = NewEngineImport(EngineView);
    ASSERT_EQ(Scoped->InitEngine(nullptr), KVX_OK);
    ASSERT_EQ(Scoped->ExitEngine(), KVX_OK);
  }
  EXPECT_EQ(Fake.Calls("ExitEngine"), 2);
}
