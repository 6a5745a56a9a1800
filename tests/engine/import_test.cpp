// The import layer: where it looks for the engine library, what it refuses to
// load, and how it explains a library it could not load.
#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "test_support.h"

#ifndef _WIN32
#include "library_loader_posix.h"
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
  std::unique_ptr<EngineImport> Import = NewEngineImport();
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

  const auto Access = NewRegistryAccess(RegistryMode::Write);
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
  while (Dir.Path().size() + Deep.size() < 150) Deep += (Deep.empty() ? "" : std::string(1, Sep)) + std::string(20, 'd');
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
      {"folders searched", Base + Sep + "none;" + Base + Sep + "partial2", 2, "DLLPATH folders: ",
       Base + Sep + "none; " + Base + Sep + "partial2"},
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
  EXPECT_EQ(Fake.Calls("InitEngine"), 0);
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
    const auto Scoped = NewEngineImport();
    ASSERT_EQ(Scoped->InitEngine(nullptr), KVX_OK);
  }
  EXPECT_EQ(Fake.Calls("ExitEngine"), 1);
  {
    const auto Scoped = NewEngineImport();
    ASSERT_EQ(Scoped->InitEngine(nullptr), KVX_OK);
    ASSERT_EQ(Scoped->ExitEngine(), KVX_OK);
  }
  EXPECT_EQ(Fake.Calls("ExitEngine"), 2);
}
