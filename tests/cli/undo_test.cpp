// The undo history: every update (the window's Apply, ombrine-cli apply and
// undo apply) writes its undo first, an undo puts the registry back exactly,
// and a history folder that cannot be trusted stops the update before
// anything is written. The window's Apply runs through its form logic with
// the update step the programs give it; the rest through the built program.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "app/form/main_form.h"
#include "changes/undoable_update.h"
#include "cli/commands.h"
#include "cli_support.h"
#include "fake_audit_sink.h"
#include "platform/audit_event.h"
#include "platform/platform.h"
#include "platform/undo_folder.h"
#include "setup/ansi_text.h"
#include "setup/exceptions.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using cli_test::InRegFile;
using cli_test::RunCli;
using cli_test::RunResult;
using cli_test::WriteNetworkFile;
using testing_support::ChildProcessRegistry;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// The history as the programs find it. Off Windows it lies beside the test's
// store; on Windows it is the Wine prefix's ProgramData\Ombrine, which each
// test starts and ends without.
class FreshHistory {
 public:
  FreshHistory() { Remove(); }
  ~FreshHistory() { Remove(); }
  FreshHistory(const FreshHistory&) = delete;
  FreshHistory& operator=(const FreshHistory&) = delete;
  std::string Folder() const { return host::UndoFolderPath(); }
  // The ids in the history, newest first.
  std::vector<std::string> Ids() const {
    std::vector<std::string> Out;
    if (const auto History = changes::OpenUndoHistory(false))
      for (const auto& R : History->List()) Out.push_back(R.Id);
    return Out;
  }

 private:
  static void Remove() {
#ifdef _WIN32
    std::error_code Ignored;
    std::filesystem::remove_all(testing_support::FsPath(host::UndoFolderPath()).parent_path(), Ignored);
#endif
  }
};

// A tree that keeps nothing: the window's Apply needs none.
class NoTree final : public Tree {
 public:
  void Clear() override {}
  Node AddTopLevel(const std::string&) override { return this; }
  Node AddChild(Node, const std::string&) override { return this; }
  Node Selected() const override { return nullptr; }
  std::string Text(Node) const override { return ""; }
  Node Parent(Node) const override { return nullptr; }
  int Level(Node) const override { return 0; }
};

// A window that opens File, answers No to the engine test and keeps the
// status text and the message Apply showed.
class QuietWindow final : public FormView {
 public:
  explicit QuietWindow(std::string File) : FFile(std::move(File)) {}
  std::string Status, Message;
  void SetCaption(const std::string&) override {}
  void SetFileCommandsEnabled(bool) override {}
  ::Tree& TView() override { return FTree; }
  void SetLabel1(const std::string&) override {}
  void SetValueLabel(const std::string&) override {}
  void SetStatus(const std::string& Text) override { Status = Text; }
  std::string ProgramFolder() override { return FolderOf(FFile); }
  std::optional<std::string> ChooseFile(const std::string&) override { return FFile; }
  std::string FolderOf(const std::string& FileName) override {
    return FileName.substr(0, FileName.find_last_of("\\/") + 1);
  }
  bool AskYesNo(const std::string&) override { return false; }
  void ShowInformation(const std::string&) override {}
  void ShowMessage(const std::string& Text) override { Message = Text; }
  void ShowFailuresLater() override {}
  void ShowFailure(const std::string& Text) override { Message = Text; }
  void SetBusyCursor(bool) override {}
  void ProcessPendingEvents() override {}
  void CloseWindow() override {}

 private:
  std::string FFile;
  NoTree FTree;
};

// File > Open, then File > Apply to Registry, as the window runs them: its
// form logic over this platform's services and the programs' update step.
// The status text, and the message when Apply showed one.
std::string WindowApply(const std::string& File) {
  QuietWindow Window(File);
  TMainForm Form(
      Window, [](UserNotices& Notices) { return PlatformServices(Notices, DefaultRegistryView); },
      [](const std::string& FileName, const SetupServices& Services) {
        changes::UpdateWithUndo(FileName, Services, DefaultRegistryView);
      });
  Form.OpenKVXINIFile1Click();
  Form.ApplyToRegistry1Click();
  return Window.Status + (Window.Message.empty() ? "" : ": " + Window.Message);
}

// The maker's key and all below it, as reg export writes it, byte for byte.
std::string Dump(const std::vector<std::string>& View) {
  std::vector<std::string> Args = {"reg", "export", "HKLM\\SOFTWARE\\Halvorn", "-"};
  Args.insert(Args.end(), View.begin(), View.end());
  const RunResult R = RunCli(Args);
  EXPECT_EQ(R.Status, 0) << R.Err;
  return R.Out;
}

// A machine that holds the maker's key already: values the files change,
// one of another type, one they lack and a key they do not name.
void Seed(const TempDir& Dir, const std::vector<std::string>& View) {
  const auto Key = [&](const std::string& Below) {
    const std::string Shown = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn" + Below;
    return View.empty() ? InRegFile(Shown) : Shown;  // the 64-bit view's paths are plain
  };
  WriteFile(Dir.File("seed.reg"), "REGEDIT4\r\n\r\n[" + Key("\\Quorvel") +
                                      "]\r\n\"DLLPATH\"=\"D:\\\\old\"\r\n\"Kept\"=\"not in the files\"\r\n"
                                      "\"CONFIGFILE01\"=dword:00000010\r\n\r\n[" +
                                      Key("\\Quorvel\\Old") + "]\r\n\"Stale\"=\"x\"\r\n\r\n");
  std::vector<std::string> Args = {"reg", "import", Dir.File("seed.reg")};
  Args.insert(Args.end(), View.begin(), View.end());
  const RunResult R = RunCli(Args);
  ASSERT_EQ(R.Status, 0) << R.Err;
}

struct RestoreRow {
  const char* Name;
  std::vector<std::string> View;  // --registry-view; empty: the default, where the window writes
  // "window F" (the window's Apply of F), "apply F", "undo --last", or
  // "undo N": the undo that step N (from 1) took. F is A or B.
  std::vector<std::string> Steps;
  size_t Back;  // the registry ends as it was after this many steps
};

const RestoreRow RestoreRows[] = {
    {"TheWindowsApplyIsUndoneByTheLast", {}, {"window A", "undo --last"}, 0},
    {"TwoAppliesAreUndoneOneByOne", {}, {"apply A", "window B", "undo 2", "undo 1"}, 0},
    {"AnUndoOfAnUndoPutsTheApplyBack", {}, {"window A", "undo --last", "undo --last"}, 1},
#ifdef _WIN64
    {"AnApplyOfThe64BitViewIsUndoneThere", {"--registry-view", "64"}, {"apply A", "undo --last"}, 0},
#endif
};

void PrintTo(const RestoreRow& R, std::ostream* Out) { *Out << R.Name; }

class UndoRestores : public testing::TestWithParam<RestoreRow> {};

TEST_P(UndoRestores, Exactly) {
  const RestoreRow& Row = GetParam();
  ChildProcessRegistry Registry;
  FreshHistory History;
  TempDir Dir;
  const std::string A = WriteNetworkFile(Dir, "a.ini", "[Quorvel\\New]\nNAME=a\n");
  const std::string B = WriteNetworkFile(Dir, "b.ini", "[Other]\nX=b\n[Quorvel\\New]\nNAME=b\n", "E:\\KVX");
  Seed(Dir, Row.View);
  std::vector<std::string> Dumps = {Dump(Row.View)};
  std::vector<std::string> Taken;  // the undo each step took
  for (const std::string& Step : Row.Steps) {
    SCOPED_TRACE(Step);
    const std::string Arg = Step.substr(Step.find(' ') + 1);
    const std::string& File = Arg == "A" ? A : B;
    std::vector<std::string> Args;
    if (Step.rfind("window ", 0) == 0) {
      ASSERT_EQ(WindowApply(File), "Update / create successful");
    } else {
      Args = Step.rfind("apply ", 0) == 0 ? std::vector<std::string>{"apply", File}
             : Arg == "--last"            ? std::vector<std::string>{"undo", "apply", "--last"}
                                          : std::vector<std::string>{"undo", "apply", Taken.at(std::stoul(Arg) - 1)};
      Args.insert(Args.end(), Row.View.begin(), Row.View.end());
      const RunResult R = RunCli(Args);
      ASSERT_EQ(R.Status, 0) << R.Err;
      EXPECT_EQ(R.Err, "");
    }
    const auto Ids = History.Ids();
    ASSERT_EQ(Ids.size(), Taken.size() + 1) << "each step took an undo of its own";
    Taken.push_back(Ids.front());
    Dumps.push_back(Dump(Row.View));
    EXPECT_NE(Dumps.back(), Dumps[Dumps.size() - 2]) << "the step changed the registry";
  }
  EXPECT_EQ(Dumps.back(), Dumps[Row.Back]);
}

// The window's Apply and undo apply are on record in the system's log with
// the undo each took, a restore with the undo it put back, and a failed
// Apply as a failure.
TEST(UndoEvents, TheWindowsApplyAndARestoreAreOnRecord) {
  namespace In = cli_test::In;
  ChildProcessRegistry Registry;
  FreshHistory History;
  TempDir Dir;
  cli_test::FakeSink Log;
  audit::ScopedSink Scope(Log);
  const std::string Net = WriteNetworkFile(Dir, "net.ini");
  ASSERT_EQ(WindowApply(Net), "Update / create successful");
  ASSERT_EQ(Log.Events.size(), 1u);
  const std::string Applied = History.Ids().at(0);
  EXPECT_EQ(Log.Events[0].Id, audit::EventId::Applied);
  EXPECT_EQ(Log.Events[0].Strings[In::Action], "apply");
  EXPECT_EQ(Log.Events[0].Strings[In::File], Net);
  EXPECT_EQ(Log.Events[0].Strings[In::Result], "Update / create successful");
  EXPECT_EQ(Log.Events[0].Strings[In::Undo], Applied);

  std::ostringstream Out, Err;
  cli::Commands Commands(Out, Err, DefaultRegistryView);
  cli::Arguments Last;
  Last.Flags = {"--last"};
  ASSERT_EQ(Commands.UndoApply(Last), 0) << Err.str();
  ASSERT_EQ(Log.Events.size(), 2u);
  EXPECT_EQ(Log.Events[1].Id, audit::EventId::Undone);
  EXPECT_EQ(Log.Events[1].Strings[In::Action], "undo");
  EXPECT_EQ(Log.Events[1].Strings[In::Restored], Applied);
  EXPECT_EQ(Log.Events[1].Strings[In::Undo], History.Ids().at(0)) << "the undo the restore took first";
  EXPECT_EQ(Log.Events[1].Strings[In::Error], "-");

  WriteFile(Dir.File("partial.ini"), "[Quorvel]\nDLLPATH=C:\\KVX\n");
  EXPECT_EQ(WindowApply(Dir.File("partial.ini")).rfind("An error occurred: Could not find KVX entries", 0), 0u);
  cli::Arguments Unknown;
  Unknown.Positional = {"20000101-000000.000000"};
  EXPECT_THROW(Commands.UndoApply(Unknown), Exception);
  ASSERT_EQ(Log.Events.size(), 4u);
  for (size_t I : {2, 3}) EXPECT_EQ(Log.Events[I].Id, audit::EventId::Failed);
  EXPECT_EQ(Log.Events[2].Strings[In::Action], "apply");
  EXPECT_EQ(Log.Events[2].Strings[In::Error].rfind("Could not find KVX entries", 0), 0u);
  EXPECT_EQ(Log.Events[3].Strings[In::Action], "undo");
  EXPECT_NE(Log.Events[3].Strings[In::Error].find("20000101-000000.000000"), std::string::npos)
      << Log.Events[3].Strings[In::Error];
}

INSTANTIATE_TEST_SUITE_P(Undo, UndoRestores, testing::ValuesIn(RestoreRows),
                         [](const testing::TestParamInfo<RestoreRow>& I) { return std::string(I.param.Name); });

// A history folder no one should trust: the apply stops before anything is
// written, naming the folder and why.
struct RefusalRow {
  const char* Name;
  void (*Plant)(const TempDir& Dir, const std::string& Folder);
  std::string Reason;
  bool AsNobody = false;   // the apply runs as the user nobody, who writes the store
  bool NeedsRoot = false;  // planting it takes root (AsNobody does too)
};

const RefusalRow RefusalRows[] = {
    {"AFile", [](const TempDir&, const std::string& Folder) { WriteFile(Folder, "planted"); },
     "it is a file, not a folder; nothing was written"},
#ifndef _WIN32
    // Wine makes no links and keeps no owners or access lists of its own:
    // these rows run off Windows.
    {"ALink",
     [](const TempDir& Dir, const std::string& Folder) {
       ASSERT_EQ(mkdir(Dir.File("elsewhere").c_str(), 0700), 0);
       ASSERT_EQ(symlink(Dir.File("elsewhere").c_str(), Folder.c_str()), 0);
     },
     "it is a symbolic link, not a folder; nothing was written"},
    {"OwnedByAnotherUser",
     [](const TempDir&, const std::string& Folder) {
       ASSERT_EQ(mkdir(Folder.c_str(), 0700), 0);
       ASSERT_EQ(chown(Folder.c_str(), 65534, 65534), 0);
     },
     "it is owned by user 65534, who may not write the registry store", false, true},
    {"OpenToOthers",
     [](const TempDir&, const std::string& Folder) {
       ASSERT_EQ(mkdir(Folder.c_str(), 0700), 0);
       ASSERT_EQ(chmod(Folder.c_str(), 0777), 0);
     },
     "its mode 0777"},
    // Made by root, who may write the store too, before the store was
    // nobody's: nobody may not write into it.
    {"NotWritable", [](const TempDir&, const std::string& Folder) { ASSERT_EQ(mkdir(Folder.c_str(), 0700), 0); },
     "this user may not read and write it", true},
#endif
};

void PrintTo(const RefusalRow& R, std::ostream* Out) { *Out << R.Name; }

class UndoRefuses : public testing::TestWithParam<RefusalRow> {};

TEST_P(UndoRefuses, TheFolderBeforeTheUpdate) {
  const RefusalRow& Row = GetParam();
#ifndef _WIN32
  if ((Row.NeedsRoot || Row.AsNobody) && geteuid() != 0) GTEST_SKIP() << "planting another user's folder needs root";
#endif
  ChildProcessRegistry Registry;
  FreshHistory History;
  TempDir Dir;
  const std::string File = WriteNetworkFile(Dir, "net.ini");
  Seed(Dir, {});
  const std::string Before = Dump({});
#ifndef _WIN32
  if (Row.AsNobody) {
    // The store and everything beside it become nobody's.
    const std::string StoreFolder = Registry.StorePath().substr(0, Registry.StorePath().rfind('/'));
    for (const std::string& Path : {StoreFolder, Registry.StorePath(), Registry.StorePath() + "-wal",
                                    Registry.StorePath() + "-shm", Registry.StorePath() + ".lock"})
      if (access(Path.c_str(), F_OK) == 0) {
        ASSERT_EQ(chown(Path.c_str(), 65534, 65534), 0) << Path;
      }
    ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(File.c_str(), 0644), 0);
    ASSERT_EQ(chmod(Dir.File("kvx.cfg").c_str(), 0644), 0);
  }
#else
  // The folder above it, made as the programs make it.
  ASSERT_TRUE(host::TrustUndoFolder(History.Folder(), true));
  std::filesystem::remove(testing_support::FsPath(History.Folder()));
#endif
  Row.Plant(Dir, History.Folder());
  RunResult R;
#ifndef _WIN32
  if (Row.AsNobody) {
    const auto O = testing_support::RunProgramWatched(OMBRINE_CLI, {"apply", File}, std::chrono::minutes(1),
                                                      testing_support::ChildUser{65534, 65534, {}});
    R = {O.ExitCode, O.Text, O.Err};
  } else {
    R = RunCli({"apply", File});
  }
#else
  R = RunCli({"apply", File});
#endif
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "");
  EXPECT_NE(R.Err.find("undo history " + History.Folder() + ": " + Row.Reason), std::string::npos) << R.Err;
  EXPECT_EQ(Dump({}), Before) << "nothing of the update was written";
  // The window shows the same through its own failure path.
  if (!Row.AsNobody) {
    const std::string Shown = WindowApply(File);
    EXPECT_EQ(Shown.rfind("An error occurred: undo history " + History.Folder() + ": " + Row.Reason, 0), 0u) << Shown;
    EXPECT_EQ(Dump({}), Before);
  }
}

INSTANTIATE_TEST_SUITE_P(Undo, UndoRefuses, testing::ValuesIn(RefusalRows),
                         [](const testing::TestParamInfo<RefusalRow>& I) { return std::string(I.param.Name); });

TEST(Undo, TheHistoryKeepsTheLastFifty) {
  ChildProcessRegistry Registry;
  FreshHistory History;
  TempDir Dir;
  const std::string Files[] = {WriteNetworkFile(Dir, "a.ini"), WriteNetworkFile(Dir, "b.ini", "", "E:\\KVX")};
  std::string First;
  for (size_t I = 0; I < changes::UndoHistorySize + 1; ++I) {
    ASSERT_EQ(WindowApply(Files[I % 2]), "Update / create successful") << I;
    if (I == 0) First = History.Ids().front();
  }
  const auto Ids = History.Ids();
  EXPECT_EQ(Ids.size(), changes::UndoHistorySize);
  EXPECT_EQ(std::find(Ids.begin(), Ids.end(), First), Ids.end()) << "the oldest went";
  EXPECT_TRUE(std::is_sorted(Ids.rbegin(), Ids.rend())) << "names sort by time";
  // A registry file and a record each, nothing else.
  EXPECT_EQ(host::FileNamesIn(History.Folder()).size(), 2 * changes::UndoHistorySize);
}

// An undo taken after the clock was set back still comes last: --last and
// the fifty kept follow the order the undos were written in.
TEST(Undo, AClockSetBackKeepsTheNewestLast) {
  ChildProcessRegistry Registry;
  FreshHistory History;
  TempDir Dir;
  ASSERT_EQ(WindowApply(WriteNetworkFile(Dir, "a.ini")), "Update / create successful");
  // The first undo as if the clock had stood far ahead when it was taken.
  const std::string Ahead = "20991231-235959.999998";
  for (const char* Extension : {".reg", ".json"})
    std::filesystem::rename(
        testing_support::FsPath(History.Folder() + testing_support::Sep + History.Ids().at(0) + Extension),
        testing_support::FsPath(History.Folder() + testing_support::Sep + Ahead + Extension));
  const std::string B = WriteNetworkFile(Dir, "b.ini", "", "E:\\KVX");
  ASSERT_EQ(WindowApply(B), "Update / create successful");
  const auto Ids = History.Ids();
  ASSERT_EQ(Ids.size(), 2u);
  EXPECT_EQ(Ids[1], Ahead);
  EXPECT_GT(Ids[0], Ahead) << "the newest undo sorts last";
  EXPECT_EQ(changes::OpenUndoHistory(false)->Record(Ids[0]).File, B);
}

TEST(Undo, TwoAppliesAtOnceEachTakeTheirOwn) {
  ChildProcessRegistry Registry;
  FreshHistory History;
  TempDir Dir;
  const std::string A = WriteNetworkFile(Dir, "a.ini", "[Race]\nWHO=a\n");
  const std::string B = WriteNetworkFile(Dir, "b.ini", "[Race]\nWHO=b\n");
  // Neither's value yet: whichever goes second changes the first's.
  ASSERT_EQ(RunCli({"apply", WriteNetworkFile(Dir, "c.ini", "[Race]\nWHO=c\n")}).Status, 0);
  RunResult Ra, Rb;
  std::thread Ta([&] { Ra = RunCli({"apply", B, "--json"}); });
  std::thread Tb([&] { Rb = RunCli({"apply", A, "--json"}); });
  Ta.join();
  Tb.join();
  ASSERT_EQ(Ra.Status, 0) << Ra.Err;
  ASSERT_EQ(Rb.Status, 0) << Rb.Err;
  const auto Ids = History.Ids();
  ASSERT_EQ(Ids.size(), 3u);
  const std::string UndoA = cli_test::ParseJson(Ra.Out)["undo"], UndoB = cli_test::ParseJson(Rb.Out)["undo"];
  EXPECT_NE(UndoA, UndoB);
  EXPECT_TRUE(UndoA == Ids[0] || UndoA == Ids[1]) << UndoA;
  EXPECT_TRUE(UndoB == Ids[0] || UndoB == Ids[1]) << UndoB;
  // The later apply's undo holds what the earlier one wrote: the updates
  // did not overlap.
  const auto Last = changes::OpenUndoHistory(false)->RegFile(Ids[0]);
  const bool BWentLast = Ids[0] == UndoA;
  EXPECT_NE(Last.find(BWentLast ? "\"WHO\"=\"a\"" : "\"WHO\"=\"b\""), std::string::npos) << Last;
}

// An apply that stops once its undo is in the history, here on the copy
// --backup asks for, never leaves that undo as one whose update never ended.
TEST(Undo, AnApplyStoppedAfterItsUndoRecordsWhy) {
  ChildProcessRegistry Registry;
  FreshHistory History;
  TempDir Dir;
  const std::string File = WriteNetworkFile(Dir, "net.ini");
  Seed(Dir, {});
  const std::string Before = Dump({});
  const size_t Earlier = History.Ids().size();
  const RunResult R = RunCli({"apply", File, "--backup", Dir.Path()});  // a folder stands where the copy goes
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(Dump({}), Before) << "nothing of the update was written";
  const auto Ids = History.Ids();
  ASSERT_EQ(Ids.size(), Earlier + 1);
  const changes::UndoRecord Record = changes::OpenUndoHistory(false)->Record(Ids[0]);
  ASSERT_TRUE(Record.Success.has_value()) << "the undo's record says what became of its update";
  EXPECT_FALSE(*Record.Success);
  ASSERT_FALSE(Record.Result.empty());
  EXPECT_NE(R.Err.find(Record.Result), std::string::npos) << R.Err << "\n" << Record.Result;
}

// An undo holds ANSI text when REGEDIT4 can hold it. Read in another code
// page it would put other characters back, so it is refused there, and only
// there: taken back to its own code page it restores as ever.
TEST(Undo, AnAnsiUndoIsRestoredOnlyInItsCodePage) {
  ChildProcessRegistry Registry;
  FreshHistory History;
  TempDir Dir;
  WriteFile(Dir.File("seed.reg"), "REGEDIT4\r\n\r\n[" + InRegFile("HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Quorvel") +
                                      "]\r\n\"DLLPATH\"=\"D:\\\\Caf\xe9\"\r\n\r\n");
  ASSERT_EQ(RunCli({"reg", "import", Dir.File("seed.reg")}).Status, 0);
  const std::string Before = Dump({});
  ASSERT_EQ(RunCli({"apply", WriteNetworkFile(Dir, "net.ini")}).Status, 0);
  const std::string Id = History.Ids().at(0);
  const std::string RegFile = ReadFile(History.Folder() + testing_support::Sep + Id + ".reg");
  ASSERT_EQ(RegFile.rfind("REGEDIT4", 0), 0u) << "the old data fits the code page";
  ASSERT_NE(RegFile.find("Caf\xe9"), std::string::npos) << RegFile;

  const std::string RecordPath = History.Folder() + testing_support::Sep + Id + ".json";
  const std::string Record = ReadFile(RecordPath);
  const std::string Own = "\"code_page\":" + std::to_string(AnsiCodePage());
  ASSERT_NE(Record.find(Own), std::string::npos) << Record;
  const unsigned Other = AnsiCodePage() == 1252 ? 932 : 1252;
  std::string Elsewhere = Record;
  Elsewhere.replace(Elsewhere.find(Own), Own.size(), "\"code_page\":" + std::to_string(Other));
  WriteFile(RecordPath, Elsewhere);
  const std::string Refusal = "undo " + Id + " holds text of ANSI code page " + std::to_string(Other) +
                              ", and this system runs code page " + std::to_string(AnsiCodePage());
  for (const std::vector<std::string>& Args : {std::vector<std::string>{"undo", "diff", Id}, {"undo", "apply", Id}}) {
    const RunResult R = RunCli(Args);
    EXPECT_EQ(R.Status, 1) << Args[1];
    EXPECT_NE(R.Err.find(Refusal), std::string::npos) << R.Err;
  }
  EXPECT_NE(Dump({}), Before) << "nothing was restored";

  WriteFile(RecordPath, Record);
  const RunResult R = RunCli({"undo", "apply", Id});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(Dump({}), Before);
}

}  // namespace

namespace {

// What list and diff show, and the undos that are not there.
TEST(Undo, ListAndDiffShowTheHistory) {
  ChildProcessRegistry Registry;
  FreshHistory History;
  TempDir Dir;
  RunResult R = RunCli({"undo", "list"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "No undo in " + History.Folder() + ".\n");
  R = RunCli({"undo", "apply", "--last"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_NE(R.Err.find("the undo history " + History.Folder() + " holds no undo"), std::string::npos) << R.Err;

  const std::string File = WriteNetworkFile(Dir, "net.ini");
  Seed(Dir, {});
  ASSERT_EQ(RunCli({"apply", File}).Status, 0);
  const std::string Id = History.Ids().at(0);
  R = RunCli({"undo", "list"});
  EXPECT_EQ(R.Out.rfind(Id + "  ", 0), 0u) << R.Out;
  EXPECT_NE(R.Out.find("  " + File + "  4 keys created, 2 new, 2 changed, 0 the same  Update / create successful\n"),
            std::string::npos)
      << R.Out;
  // Restoring would put the old data back and delete the keys the apply made.
  R = RunCli({"undo", "diff", Id});
  EXPECT_EQ(R.Status, 2) << R.Err;
  EXPECT_NE(R.Out.find("(was \"" + cli_test::Escaped(Dir.File("kvx.cfg")) + "\")"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("delete   HKEY_LOCAL_MACHINE\\"), std::string::npos) << R.Out;
  ASSERT_EQ(RunCli({"undo", "apply", Id}).Status, 0);
  R = RunCli({"undo", "diff", Id});
  EXPECT_EQ(R.Status, 0) << R.Out << R.Err;  // restored: nothing left to change
  R = RunCli({"undo", "diff", "20990101-000000.000000"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_NE(R.Err.find("no undo 20990101-000000.000000 in the undo history " + History.Folder()), std::string::npos)
      << R.Err;
}

}  // namespace
