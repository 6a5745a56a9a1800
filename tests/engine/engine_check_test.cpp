// TSetupKVX::TestEngine and CheckEngine over real engine libraries loaded by
// the import layer: the order of the calls, the shut-down, and the messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine_codes.h"
#include "engine_test_support.h"
#include "setup/setup_kvx.h"
#include "tests/support/test_support.h"

using namespace engine_test;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::TempDir;
using testing_support::TempRegistry;

namespace {

const std::string Prefix = "An error occured while testing KVX initialization.\n\r  ";

class CountingNotices : public UserNotices {
 public:
  void ShowInformation(const std::string& Text) override { Shown.push_back(Text); }
  std::vector<std::string> Shown;
};

// Passes every call on, counting ExitEngine: the test must see it even when
// no library is loaded to count it.
class CountingEngine : public EngineImport {
 public:
  explicit CountingEngine(EngineImport& Inner) : FInner(Inner) {}
  int Exits = 0;

  KvxResult InitEngine(const KvxEnv* Env) override { return FInner.InitEngine(Env); }
  KvxResult ExitEngine() override {
    ++Exits;
    return FInner.ExitEngine();
  }
  KvxResult StartSession(const char* N, KvxSession* S, const char* D) override { return FInner.StartSession(N, S, D); }
  KvxResult SetCurrentSession(KvxSession S) override { return FInner.SetCurrentSession(S); }
  KvxResult OpenConfigList(KvxSession S, uint16_t O, uint16_t Sh, const char* P, KvxCursor* C) override {
    return FInner.OpenConfigList(S, O, Sh, P, C);
  }
  KvxResult CloseCursor(KvxCursor* C) override { return FInner.CloseCursor(C); }
  KvxResult AddPassword(const char* P) override { return FInner.AddPassword(P); }
  KvxResult DropPassword(const char* P) override { return FInner.DropPassword(P); }
  KvxResult GetErrorInfo(uint8_t F, KvxErrorInfo* I) override { return FInner.GetErrorInfo(F, I); }
  KvxResult GetErrorString(KvxResult C, char* T) override { return FInner.GetErrorString(C, T); }

 private:
  EngineImport& FInner;
};

KvxErrorInfo MakeRecord(KvxResult Code, const char* Context2, const char* Context1 = "") {
  KvxErrorInfo R{};
  R.code = Code;
  std::snprintf(R.context1, KVX_MSG_LEN, "%s", Context1);
  std::snprintf(R.context2, KVX_MSG_LEN, "%s", Context2);
  return R;
}

}  // namespace

class EngineCheckTest : public testing::Test {
 protected:
  // The message of the failure TestEngine raised; fails the test when it raised none.
  std::string TestFailure() {
    try {
      Setup.TestEngine();
    } catch (const Exception& E) {
      return E.Message();
    }
    ADD_FAILURE() << "TestEngine raised no failure";
    return std::string();
  }

  TempRegistry Registry;
  TempDir Dir;
  std::unique_ptr<EngineImport> Import = NewEngineImport(EngineView);
  CountingEngine Counting{*Import};
  CountingNotices Notices;
  SetupServices Services = [this] {
    SetupServices S;
    S.Engine = &Counting;
    S.Notices = &Notices;
    return S;
  }();
  TSetupKVX Setup{Dir.File("network.ini"), Services, TSetupKVX::NoWorkingCopy{}};
};

TEST_F(EngineCheckTest, ALibraryThatCannotBeFoundFailsTheStartWithoutPrefixOrShutDown) {
  SetSetting(QuorvelKey, "DLLPATH", Dir.File("nowhere"));

  const std::string Message = TestFailure();
  EXPECT_THAT(Message, StartsWith("Could not load the KVX engine library " + LibraryFile + "\n\r" +
                                  "DLLPATH folders: " + Dir.File("nowhere") + "\n\r"));
  // The loader's own words, whatever they are, before the name it looked for.
  EXPECT_THAT(Message, HasSubstr("\n\rLast attempt: " + NoSuchLibraryText()));
  EXPECT_THAT(Message, testing::EndsWith(": " + LibraryFile + "\n\r"));
  EXPECT_EQ(Counting.Exits, 0);
  EXPECT_TRUE(Notices.Shown.empty());
}

TEST_F(EngineCheckTest, EngineFailuresBecomeMessagesWithTheEngineTexts) {
  FakeEngine Fake;
  SetSetting(QuorvelKey, "DLLPATH", FakeDir);
  const struct {
    const char* Name;
    std::vector<std::pair<const char*, KvxResult>> FailOn;
    std::optional<KvxErrorInfo> Record;
    std::string Message;
    int Exits;
  } Cases[] = {
      {"start refused: no prefix, no shut-down",
       {{"InitEngine", 9}},
       std::nullopt,
       "Fake engine: InitEngine failed\n\r",
       0},
      {"SetCurrentSession fails",
       {{"SetCurrentSession", 77}},
       std::nullopt,
       Prefix + "Fake engine: SetCurrentSession failed\n\r",
       1},
      {"stale record: the code's text instead",
       {{"StartSession", 77}},
       MakeRecord(76, "Old news", "Older"),
       Prefix + "Fake engine text for code 77",
       1},
      {"only context 2", {{"OpenConfigList", 77}}, MakeRecord(77, "Second only"), Prefix + "Second only\n\r", 1},
      {"a record with no context", {{"CloseCursor", 77}}, MakeRecord(77, ""), Prefix, 1},
      {"engine cannot explain itself",
       {{"AddPassword", 77}, {"GetErrorInfo", 1}, {"GetErrorString", 1}},
       std::nullopt,
       Prefix + "KVX engine result code 77 (the engine gave no text for it)",
       1},
      {"DropPassword fails",
       {{"DropPassword", 65535}},
       std::nullopt,
       Prefix + "Fake engine: DropPassword failed\n\r",
       1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Fake.Reset();
    Counting.Exits = 0;
    for (const auto& [Entry, Code] : C.FailOn) Fake.FailOn(Entry, Code);
    if (C.Record) Fake.SetRecord(&*C.Record);

    EXPECT_EQ(TestFailure(), C.Message);
    EXPECT_EQ(Counting.Exits, C.Exits);
    EXPECT_EQ(Fake.Calls("ExitEngine"), C.Exits);
    EXPECT_TRUE(Notices.Shown.empty());
  }
}

TEST_F(EngineCheckTest, ASuccessfulTestShowsTheNoticeOnceShutsDownAndCanBeRepeated) {
  FakeEngine Fake;
  SetSetting(QuorvelKey, "DLLPATH", FakeDir);
  for (int Round = 1; Round <= 2; ++Round) {
    ASSERT_NO_THROW(Setup.TestEngine());
    EXPECT_EQ(Notices.Shown, std::vector<std::string>(Round, "All tests completed successfully"));
    for (const char* Entry : {"InitEngine", "StartSession", "SetCurrentSession", "OpenConfigList", "CloseCursor",
                              "AddPassword", "DropPassword", "ExitEngine"})
      EXPECT_EQ(Fake.Calls(Entry), Round) << Entry;
    EXPECT_EQ(Fake.Calls("GetErrorInfo"), 0);
  }
}

class StandinCheckTest : public EngineCheckTest {
 protected:
  void SetUp() override {
    testing_support::WriteFile(ConfigFile, "[KVX]\n");
    SetSetting(QuorvelKey, "DLLPATH", StandinDir);
    SetSetting(QuorvelKey, "CONFIGFILE01", ConfigFile);
    SetSetting(InitKey, "MAXFILEHANDLES", "250");
  }
  const std::string ConfigFile = Dir.File("kvx.cfg");
};

TEST_F(StandinCheckTest, PassesWithTheSettingsWrittenAndLeavesTheEngineShutDown) {
  for (int Round = 1; Round <= 2; ++Round) {
    ASSERT_NO_THROW(Setup.TestEngine());
    EXPECT_EQ(Notices.Shown.size(), static_cast<size_t>(Round));
    KvxSession Session = nullptr;
    EXPECT_EQ(Import->StartSession("After", &Session, nullptr), KvxNotStarted);
  }
}

TEST_F(StandinCheckTest, ExplainsAMissingConfigurationFileAndABadMaxFileHandles) {
  SetSetting(QuorvelKey, "CONFIGFILE01", Dir.File("gone.cfg"));
  EXPECT_EQ(TestFailure(),
            "The configuration file named by CONFIGFILE01 does not exist\n\r"
            "CONFIGFILE01 = " +
                Dir.File("gone.cfg") + "\n\r" + NoSuchFileText() + "\n\r");

  SetSetting(QuorvelKey, "CONFIGFILE01", ConfigFile);
  SetSetting(InitKey, "MAXFILEHANDLES", "lots");
  EXPECT_EQ(TestFailure(),
            "MAXFILEHANDLES must be a whole number from 5 to 4096\n\r"
            "MAXFILEHANDLES = lots\n\r"
            "Key: HKEY_LOCAL_MACHINE\\Software\\Halvorn\\Quorvel\\Settings\\SYSTEM\\INIT\n\r");
  EXPECT_EQ(Counting.Exits, 0);
  EXPECT_TRUE(Notices.Shown.empty());
}

TEST_F(StandinCheckTest, TheEngineTextForACodeWithoutItsRecord) {
  // A stale record: the engine's last failure was something else.
  KvxSession Session = nullptr;
  ASSERT_EQ(Import->InitEngine(nullptr), KVX_OK);
  EXPECT_EQ(Import->SetCurrentSession(Session), KvxUnknownSession);
  try {
    Setup.CheckEngine(KvxPasswordNotAdded);
    ADD_FAILURE() << "CheckEngine raised no failure";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "The password was never added to the current session");
  }
  EXPECT_NO_THROW(Setup.CheckEngine(KVX_OK));
  Import->ExitEngine();
}
