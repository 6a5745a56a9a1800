// The import layer: where it looks for the engine library, what it refuses to
// load, and how it explains a library it could not load.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_loader_posix.h"
#include "engine_test_support.h"
#include "test_support.h"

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
  };
  for (const auto& C : Cases)
    EXPECT_EQ(PosixEngineImport::SplitDllPath(C.DllPath), C.Folders) << "DLLPATH: " << C.DllPath;
}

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
    EXPECT_EQ(PosixEngineImport::SearchPathNamesCurrentDir(C.SearchPath), C.NamesCurrentDir)
        << "LD_LIBRARY_PATH: " << (C.SearchPath ? C.SearchPath : "(unset)");
}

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
    EXPECT_EQ(Import.GetErrorInfo(0, &Info), KVX_OK);
    return Info;
  }

  TempRegistry Registry;
  TempDir Dir;
  PosixEngineImport Import;
};

TEST_F(ImportTest, LoadsTheFirstDllPathFolderHoldingTheLibraryAndPasses300) {
  FakeEngine Fake;
  std::filesystem::create_directory(Dir.File("empty"));
  SetDllPath(" ; " + Dir.File("missing") + " ;" + Dir.File("empty") + "; " + FakeDir + " ;" + StandinDir);

  ASSERT_EQ(Import.InitEngine(nullptr), KVX_OK);
  EXPECT_EQ(Fake.Calls("InitEngine"), 1);
  EXPECT_EQ(Fake.LastVersion(), 300);
}

TEST_F(ImportTest, ExplainsALibraryItCouldNotFind) {
  SetDllPath(Dir.File("first") + ";" + Dir.File("second"));

  ASSERT_EQ(Import.InitEngine(nullptr), PosixEngineImport::LoadFailed);
  const KvxErrorInfo Info = LastError();
  EXPECT_EQ(Info.code, PosixEngineImport::LoadFailed);
  EXPECT_EQ(Text(Info.context1), "Could not load the KVX engine library libkvxengine.so");
  EXPECT_EQ(Text(Info.context2), "DLLPATH folders: " + Dir.File("first") + "; " + Dir.File("second"));
  EXPECT_EQ(Text(Info.context3), "Then the system library search (never the current directory)");
  // The loader's own words for the last attempt, the bare-name search: its reason first.
  EXPECT_THAT(Text(Info.context4), testing::StartsWith("Last attempt: cannot open shared object file"));
  EXPECT_THAT(Text(Info.context4), testing::EndsWith(": libkvxengine.so"));

  char Buffer[KVX_MSG_LEN];
  Import.GetErrorString(PosixEngineImport::LoadFailed, Buffer);
  EXPECT_STREQ(Buffer, "The KVX engine library libkvxengine.so could not be loaded");
  // A code only the engine could explain still gets a text, never garbage.
  EXPECT_EQ(Import.GetErrorString(77, Buffer), PosixEngineImport::NotLoaded);
  EXPECT_STREQ(Buffer, "KVX engine result code 77 (the engine library is not loaded)");
}

TEST_F(ImportTest, SaysWhenDllPathIsUnsetOrUnreadable) {
  // No store at all yet: the store's own failure text follows.
  ASSERT_EQ(Import.InitEngine(nullptr), PosixEngineImport::LoadFailed);
  EXPECT_THAT(Text(LastError().context2), testing::StartsWith("DLLPATH could not be read: "));

  SetSetting(QuorvelKey, "CONFIGFILE01", "/x");  // the key exists, DLLPATH does not
  ASSERT_EQ(Import.InitEngine(nullptr), PosixEngineImport::LoadFailed);
  EXPECT_EQ(Text(LastError().context2), "DLLPATH is not set in HKEY_LOCAL_MACHINE\\Software\\Halvorn\\Quorvel");
}

TEST_F(ImportTest, RefusesEveryOtherCallUntilALibraryIsLoaded) {
  KvxSession Session = nullptr;
  KvxCursor Cursor = nullptr;
  const std::pair<const char*, std::function<KvxResult()>> Calls[] = {
      {"ExitEngine", [&] { return Import.ExitEngine(); }},
      {"StartSession", [&] { return Import.StartSession("S", &Session, nullptr); }},
      {"SetCurrentSession", [&] { return Import.SetCurrentSession(Session); }},
      {"OpenConfigList", [&] { return Import.OpenConfigList(nullptr, 0, 0, "\\", &Cursor); }},
      {"CloseCursor", [&] { return Import.CloseCursor(&Cursor); }},
      {"AddPassword", [&] { return Import.AddPassword("P"); }},
      {"DropPassword", [&] { return Import.DropPassword("P"); }},
  };
  for (const auto& [Name, Call] : Calls) {
    EXPECT_EQ(Call(), PosixEngineImport::NotLoaded) << Name;
    const KvxErrorInfo Info = LastError();
    EXPECT_EQ(Info.code, PosixEngineImport::NotLoaded) << Name;
    EXPECT_EQ(Text(Info.context1), std::string(Name) + " was called while the KVX engine library is not loaded");
  }
}

TEST_F(ImportTest, ALibraryLackingAnEntryPointIsALoadFailure) {
  // A copy, so the path in the record does not depend on where the build lies.
  std::filesystem::create_directory(Dir.File("partial"));
  std::filesystem::copy_file(PartialDir + "/" + LibraryFile, Dir.File("partial/" + LibraryFile));
  SetDllPath(Dir.File("partial"));

  ASSERT_EQ(Import.InitEngine(nullptr), PosixEngineImport::LoadFailed);
  EXPECT_EQ(Text(LastError().context4),
            "Last attempt: lacks the entry point DropPassword: " + Dir.File("partial/" + LibraryFile));
  EXPECT_FALSE(IsLoaded(Dir.File("partial/" + LibraryFile)));
  EXPECT_EQ(Import.AddPassword("P"), PosixEngineImport::NotLoaded);
}

// An installation in a deep folder: each context keeps its reason and the end
// of the path, which names the file.
TEST_F(ImportTest, KeepsTheReasonAndTheEndOfADeepPath) {
  std::string Deep = Dir.Path();
  while (Deep.size() < 250) Deep += "/" + std::string(40, 'd');
  std::filesystem::create_directories(Deep + "/partial");
  std::filesystem::create_directories(Deep + "/broken");
  std::filesystem::copy_file(PartialDir + "/" + LibraryFile, Deep + "/partial/" + LibraryFile);
  testing_support::WriteFile(Deep + "/broken/" + LibraryFile, "not a shared object");

  const struct {
    const char* Name;
    std::string DllPath;
    int Context;         // 2 or 4
    std::string Reason;  // empty: the loader's own words, whatever glibc says
    std::string Path;
  } Cases[] = {
      {"missing entry point", Deep + "/partial", 4,
       "Last attempt: lacks the entry point DropPassword: ", Deep + "/partial/" + LibraryFile},
      {"broken library", Deep + "/broken", 4, "", Deep + "/broken/" + LibraryFile},
      {"folders searched", Deep + "/none;" + Deep + "/partial2", 2,
       "DLLPATH folders: ", Deep + "/none; " + Deep + "/partial2"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    SetDllPath(C.DllPath);
    ASSERT_EQ(Import.InitEngine(nullptr), PosixEngineImport::LoadFailed);
    const KvxErrorInfo Info = LastError();
    const std::string Context = Text(C.Context == 2 ? Info.context2 : Info.context4);
    EXPECT_EQ(Context.size(), KVX_MSG_LEN - 1u) << Context;
    // The reason, then "..." for the start of the path that did not fit, then its end.
    const size_t Elided = Context.find("...");
    ASSERT_NE(Elided, std::string::npos) << Context;
    const std::string Head = Context.substr(0, Elided);
    EXPECT_EQ(Head.find('/'), std::string::npos) << "no part of the path before the reason: " << Context;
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
  testing_support::WriteFile(Dir.File(LibraryFile), "not a shared object");
  SetDllPath(Dir.Path() + ";" + FakeDir);

  ASSERT_EQ(Import.InitEngine(nullptr), PosixEngineImport::LoadFailed);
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
  std::filesystem::create_directory(Dir.File("lib"));
  for (const std::string& Planted : {Dir.File(LibraryFile), Dir.File("lib/" + LibraryFile)})
    std::filesystem::copy_file(FakeDir + "/" + LibraryFile, Planted);
  const CurrentDirectory Inside(Dir.Path());

  for (const char* DllPath : {"", ".", "lib", "./lib;.", " ; lib/ "}) {
    SetDllPath(DllPath);
    EXPECT_EQ(Import.InitEngine(nullptr), PosixEngineImport::LoadFailed) << "DLLPATH: " << DllPath;
    EXPECT_FALSE(IsLoaded(Dir.File(LibraryFile))) << "DLLPATH: " << DllPath;
    EXPECT_FALSE(IsLoaded(Dir.File("lib/" + LibraryFile))) << "DLLPATH: " << DllPath;
  }
  EXPECT_EQ(Text(LastError().context2), "DLLPATH folders (skipped, not absolute: lib/): none usable");
}

TEST_F(ImportTest, LooksForTheLibraryAfreshAtEachStartAndKeepsItUntilThen) {
  FakeEngine Fake;
  SetDllPath(FakeDir);
  ASSERT_EQ(Import.InitEngine(nullptr), KVX_OK);

  // A started engine is not looked for again: its own answer to a second start comes back.
  SetDllPath(Dir.File("missing"));
  Fake.FailOn("InitEngine", 2);
  EXPECT_EQ(Import.InitEngine(nullptr), 2);
  EXPECT_EQ(Fake.Calls("InitEngine"), 2);

  // After ExitEngine the library stays loaded and answers...
  ASSERT_EQ(Import.ExitEngine(), KVX_OK);
  KvxSession Session = nullptr;
  EXPECT_EQ(Import.StartSession("S", &Session, nullptr), KVX_OK);
  EXPECT_EQ(Fake.Calls("StartSession"), 1);

  // ...until the next start, which follows the changed DLLPATH.
  EXPECT_EQ(Import.InitEngine(nullptr), PosixEngineImport::LoadFailed);
  EXPECT_EQ(Import.StartSession("S", &Session, nullptr), PosixEngineImport::NotLoaded);
  Fake.Reset();
  SetDllPath(FakeDir);
  EXPECT_EQ(Import.InitEngine(nullptr), KVX_OK);
  EXPECT_EQ(Fake.Calls("InitEngine"), 1);
}

TEST_F(ImportTest, ShutsAStartedEngineDownWhenDestroyed) {
  FakeEngine Fake;
  SetDllPath(FakeDir);
  {
    PosixEngineImport Scoped;
    ASSERT_EQ(Scoped.InitEngine(nullptr), KVX_OK);
  }
  EXPECT_EQ(Fake.Calls("ExitEngine"), 1);
  {
    PosixEngineImport Scoped;
    ASSERT_EQ(Scoped.InitEngine(nullptr), KVX_OK);
    ASSERT_EQ(Scoped.ExitEngine(), KVX_OK);
  }
  EXPECT_EQ(Fake.Calls("ExitEngine"), 2);
}
