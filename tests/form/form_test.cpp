// The main window's form logic over a recording view: each row is a series
// of user steps and the calls the window must see, in order. Runs on every
// platform; the setup object's services are small fakes, so what a row shows
// is the form's own behaviour (states, texts, order, failure display).
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/form/form_texts.h"
#include "app/form/main_form.h"
#include "app/form/window_place.h"
#include "tests/support/test_support.h"

namespace {

using Log = std::vector<std::string>;
using testing_support::Sep;

// Folders in the platform's own form: the setup object finds a file's folder
// by the platform's separators.
const std::string Root = Sep == '/' ? "/" : "C:\\";
const std::string Cfg = Root + "cfg" + Sep;
const std::string Prog = Root + "prog" + Sep;

// A tree of two levels whose selection the test sets.
class MemoryTree final : public Tree {
 public:
  explicit MemoryTree(Log& Calls) : FCalls(Calls) {}
  void Clear() override {
    FCalls.push_back("tree clear");
    FItems.clear();
    FSelected = nullptr;
  }
  Node AddTopLevel(const std::string& Text) override { return Add(Text, nullptr); }
  Node AddChild(Node Parent, const std::string& Text) override { return Add(Text, static_cast<Item*>(Parent)); }
  Node Selected() const override { return FSelected; }
  std::string Text(Node N) const override { return static_cast<Item*>(N)->Text; }
  Node Parent(Node N) const override { return static_cast<Item*>(N)->Parent; }
  int Level(Node N) const override { return static_cast<Item*>(N)->Parent ? 1 : 0; }

  // Selects the node "Section" or "Section/Identifier"; an empty path selects none.
  void Select(const std::string& Path) {
    FSelected = nullptr;
    for (Item& I : FItems)
      if ((I.Parent ? I.Parent->Text + "/" : "") + I.Text == Path) FSelected = &I;
  }
  size_t Count() const { return FItems.size(); }

 private:
  struct Item {
    std::string Text;
    Item* Parent;
  };
  Node Add(const std::string& Text, Item* Parent) {
    FItems.push_back({Text, Parent});
    return &FItems.back();
  }
  Log& FCalls;
  std::deque<Item> FItems;
  Item* FSelected = nullptr;
};

// Records every call of the form, one line each, and answers the dialogs
// from the row's script.
class RecordingView final : public FormView {
 public:
  Log Calls;
  std::deque<std::optional<std::string>> Files;  // the open dialog's answers; nothing is Cancel
  std::deque<bool> Answers;                      // the question's answers
  std::function<void()> DuringPendingEvents;     // what the user does while Apply lets events through
  std::function<void()> DuringFailure;           // what happens while a failure's box is up
  bool FailuresAsked = false;                    // the form asked for its failure display
  MemoryTree Tree{Calls};

  void SetCaption(const std::string& Text) override { Calls.push_back("caption " + Text); }
  void SetFileCommandsEnabled(bool Enabled) override { Calls.push_back(Enabled ? "enable" : "disable"); }
  ::Tree& TView() override { return Tree; }
  void SetLabel1(const std::string& Text) override { Calls.push_back("Label1 " + Text); }
  void SetValueLabel(const std::string& Text) override { Calls.push_back("lblValue " + Text); }
  void SetStatus(const std::string& Text) override { Calls.push_back("status " + Text); }
  std::string ProgramFolder() override { return Prog; }
  std::optional<std::string> ChooseFile(const std::string& InitialDir) override {
    Calls.push_back("open dialog in " + InitialDir);
    auto Answer = Files.front();
    Files.pop_front();
    return Answer;
  }
  std::string FolderOf(const std::string& FileName) override { return FileName.substr(0, FileName.rfind(Sep) + 1); }
  bool AskYesNo(const std::string& Text) override {
    Calls.push_back("ask " + Text);
    const bool Yes = Answers.front();
    Answers.pop_front();
    return Yes;
  }
  void ShowInformation(const std::string& Text) override { Calls.push_back("information " + Text); }
  void ShowMessage(const std::string& Text) override { Calls.push_back("message " + Text); }
  void ShowFailuresLater() override { FailuresAsked = true; }
  void ShowFailure(const std::string& Text) override {
    Calls.push_back("failure " + Text);
    if (DuringFailure) std::exchange(DuringFailure, nullptr)();
  }
  // The event has been handled: the window system runs the failure display.
  void EventHandled(TMainForm& Form) {
    if (std::exchange(FailuresAsked, false)) Form.ShowFailures();
  }
  void SetBusyCursor(bool Busy) override { Calls.push_back(Busy ? "busy" : "normal cursor"); }
  void ProcessPendingEvents() override {
    Calls.push_back("pending events");
    if (DuringPendingEvents) std::exchange(DuringPendingEvents, nullptr)();
  }
  void CloseWindow() override { Calls.push_back("close window"); }
};

// The files the fake reader knows: name -> sections -> entries.
using Entries = std::vector<std::pair<std::string, std::string>>;
using FileContent = std::vector<std::pair<std::string, Entries>>;

const FileContent Complete = {
    {"Quorvel", {{"DLLPATH", "/kvx"}, {"CONFIGFILE01", "/kvx/kvx.cfg"}}},
    {"ZQW32", {{"ZQAPIPATH", "/kvx"}}},
    {"Quorvel\\Settings\\SYSTEM\\INIT", {{"MAXFILEHANDLES", "48"}, {"LOGLEVEL", "ERROR"}}},
};

// The content of a file whose reading fails with something that is not a
// standard exception.
const FileContent Unreadable;

class FakeReader final : public IniReader {
 public:
  explicit FakeReader(const FileContent* Content) : FContent(Content) {}
  std::string ReadValue(const std::string& Section, const std::string& Identifier,
                        const std::string& Default) override {
    if (FContent)
      for (const auto& [S, Es] : *FContent)
        if (S == Section)
          for (const auto& [Id, Value] : Es)
            if (Id == Identifier) return Value;
    return Default;
  }
  void ListSections(TStringList& List) override {
    // A failure that is no standard exception, as a foreign library may raise.
    if (FContent == &Unreadable) throw 42;
    List.clear();
    if (FContent)
      for (const auto& [S, Es] : *FContent) List.push_back(S);
  }
  void ListIdentifiers(const std::string& Section, TStringList& List) override {
    List.clear();
    if (FContent)
      for (const auto& [S, Es] : *FContent)
        if (S == Section)
          for (const auto& [Id, Value] : Es) List.push_back(Id);
  }

 private:
  const FileContent* FContent;
};

// Copies and deletes are logged; a file whose name holds "locked" cannot be copied.
class FakeFiles final : public FileOps {
 public:
  explicit FakeFiles(Log& Calls) : FCalls(Calls) {}
  bool Copy(const std::string& From, const std::string& To, bool) override {
    if (From.find("locked") != std::string::npos) return false;
    FCalls.push_back("copy " + From + " to " + To);
    return true;
  }
  bool SetNormalAttributes(const std::string&) override { return true; }
  bool Delete(const std::string& Path) override {
    FCalls.push_back("delete " + Path);
    return true;
  }
  int LastError() const override { return 13; }
  std::optional<std::string> ErrorText(int) const override { return std::string("Permission denied"); }

 private:
  Log& FCalls;
};

// A registry that holds SOFTWARE and takes every write, logging the values.
class FakeRegistry final : public RegistryWriter {
 public:
  FakeRegistry(Log& Calls, bool Missing) : FCalls(Calls), FMissing(Missing) {}
  void SetRootKeyLocalMachine() override {}
  void SetLazyWrite(bool) override {}
  bool KeyPresent(const std::string&) override { return !FMissing; }
  void MakeKey(const std::string&) override {}
  bool OpenOrCreateKey(const std::string&) override { return true; }
  void PutString(const std::string& Name, const std::string& Value) override {
    FCalls.push_back("write " + Name + "=" + Value);
  }
  void EndKey() override {}
  void EndUpdate() override {}

 private:
  Log& FCalls;
  bool FMissing;
};

// An engine whose every call succeeds.
class FakeEngine final : public EngineImport {
 public:
  KvxResult InitEngine(const KvxEnv*) override { return KVX_OK; }
  KvxResult ExitEngine() override { return KVX_OK; }
  KvxResult StartSession(const char*, KvxSession*, const char*) override { return KVX_OK; }
  KvxResult SetCurrentSession(KvxSession) override { return KVX_OK; }
  KvxResult OpenConfigList(KvxSession, uint16_t, uint16_t, const char*, KvxCursor*) override { return KVX_OK; }
  KvxResult CloseCursor(KvxCursor*) override { return KVX_OK; }
  KvxResult AddPassword(const char*) override { return KVX_OK; }
  KvxResult DropPassword(const char*) override { return KVX_OK; }
  KvxResult GetErrorInfo(uint8_t, KvxErrorInfo*) override { return KVX_OK; }
  KvxResult GetErrorString(KvxResult, char* Text) override {
    Text[0] = '\0';
    return KVX_OK;
  }
};

// One user step.
struct Step {
  enum Kind { Open, Cancel, Select, Close, Apply, Exit } What;
  std::string Arg;  // Open: the file; Select: the node; Apply: "yes" or "no"
};

struct Row {
  const char* Name;
  std::vector<Step> Steps;
  Log Expected;  // the calls after the form's creation, in order
};

std::map<std::string, const FileContent*> Files() {
  static const FileContent Empty;
  static const FileContent NoRequired = {{"Quorvel", {{"DLLPATH", "/kvx"}}}};
  return {{Cfg + "net.ini", &Complete},       {Cfg + "other.ini", &Complete}, {Cfg + "empty.ini", &Empty},
          {Cfg + "partial.ini", &NoRequired}, {Cfg + "odd.ini", &Unreadable}, {Cfg + "~working.ini", &Complete}};
}

const std::string Updating = "status Updating / creating registry entries. Please wait...";
const std::string Question = "ask Update successful.  Would you like to do a basic KVX initialization test";
const Log OpenNet = {"open dialog in " + Prog, "caption Ombrine (" + Cfg + "net.ini)",
                     "copy " + Cfg + "net.ini to " + Cfg + "~working.ini", "tree clear", "enable"};
const Log WriteComplete = {"write DLLPATH=/kvx", "write CONFIGFILE01=/kvx/kvx.cfg", "write ZQAPIPATH=/kvx",
                           "write MAXFILEHANDLES=48", "write LOGLEVEL=ERROR"};
const Log CloseNet = {"tree clear", "delete " + Cfg + "~working.ini", "disable", "caption Ombrine"};

Log Join(std::initializer_list<Log> Parts) {
  Log Out;
  for (const Log& P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

const Row Rows[] = {
    {"CancelWithNoFileOpenChangesNothing", {{Step::Cancel, ""}}, {"open dialog in " + Prog}},
    {"OpenShowsTheFileAndEnablesItsCommands", {{Step::Open, Cfg + "net.ini"}}, OpenNet},
    {"CancelKeepsTheOpenFile",
     {{Step::Open, Cfg + "net.ini"}, {Step::Cancel, ""}},
     Join({OpenNet, {"open dialog in " + Cfg}})},
    {"SecondOpenClosesTheFirstBeforeCopying",
     {{Step::Open, Cfg + "net.ini"}, {Step::Open, Cfg + "other.ini"}},
     Join({OpenNet,
           {"open dialog in " + Cfg},
           CloseNet,
           {"caption Ombrine (" + Cfg + "other.ini)", "copy " + Cfg + "other.ini to " + Cfg + "~working.ini",
            "tree clear", "enable"}})},
    {"SelectingASectionShowsNoItem",
     {{Step::Open, Cfg + "net.ini"}, {Step::Select, "ZQW32"}},
     Join({OpenNet, {"Label1 Value:", "lblValue < No Item Selected>"}})},
    {"SelectingAnEntryShowsItsValueEvenTheTextError",
     {{Step::Open, Cfg + "net.ini"},
      {Step::Select, "Quorvel/DLLPATH"},
      {Step::Select, "Quorvel\\Settings\\SYSTEM\\INIT/LOGLEVEL"}},
     Join({OpenNet, {"Label1 Value for DLLPATH:", "lblValue /kvx", "Label1 Value for LOGLEVEL:", "lblValue ERROR"}})},
    {"CloseEmptiesTheTreeAndKeepsTheLabels",
     {{Step::Open, Cfg + "net.ini"}, {Step::Select, "Quorvel/DLLPATH"}, {Step::Close, ""}},
     Join({OpenNet, {"Label1 Value for DLLPATH:", "lblValue /kvx"}, CloseNet})},
    {"ACopyThatFailsIsShownAfterTheCaptionChanged",
     {{Step::Open, Cfg + "locked.ini"}},
     {"open dialog in " + Prog, "caption Ombrine (" + Cfg + "locked.ini)", "failure Permission denied."}},
    {"AFileNamedLikeTheWorkingCopyIsRefused",
     {{Step::Open, Cfg + "~working.ini"}},
     {"open dialog in " + Prog, "caption Ombrine (" + Cfg + "~working.ini)",
      "failure Cannot open a file named \"~working.ini\": Ombrine keeps its working copy under that name beside the "
      "opened file.\nRename the file, or copy it under another name, and open that."}},
    {"ApplyAnsweredNoRunsNoTest",
     {{Step::Open, Cfg + "net.ini"}, {Step::Apply, "no"}},
     Join({OpenNet,
           {"busy", Updating, "pending events"},
           WriteComplete,
           {"status Update / create successful", Question, "normal cursor"}})},
    {"ApplyAnsweredYesRunsTheEngineTest",
     {{Step::Open, Cfg + "net.ini"}, {Step::Apply, "yes"}},
     Join({OpenNet,
           {"busy", Updating, "pending events"},
           WriteComplete,
           {"status Update / create successful", Question, "information All tests completed successfully",
            "normal cursor"}})},
    {"AFailingApplyShowsItsOwnMessageAndNeverAsks",
     {{Step::Open, Cfg + "partial.ini"}, {Step::Apply, ""}},
     {"open dialog in " + Prog, "caption Ombrine (" + Cfg + "partial.ini)",
      "copy " + Cfg + "partial.ini to " + Cfg + "~working.ini", "tree clear", "enable", "busy", Updating,
      "pending events", "status An error occurred",
      "message Could not find KVX entries in open INI file.\n   FILE: " + Cfg + "partial.ini", "normal cursor"}},
    {"AFailureOfAnyKindIsShown",
     {{Step::Open, Cfg + "odd.ini"}},
     {"open dialog in " + Prog, "caption Ombrine (" + Cfg + "odd.ini)",
      "copy " + Cfg + "odd.ini to " + Cfg + "~working.ini", "tree clear", "failure Unknown failure."}},
    {"ExitClosesTheWindow", {{Step::Exit, ""}}, {"close window"}},
};

void PrintTo(const Row& R, std::ostream* Out) { *Out << R.Name; }

class FormTable : public testing::TestWithParam<Row> {};

TEST_P(FormTable, Calls) {
  const Row& R = GetParam();
  RecordingView View;
  Log& Calls = View.Calls;
  FakeFiles Fs(Calls);
  FakeEngine Engine;
  const auto Known = Files();
  SetupServices Services;
  Services.NewIniReader = [Known](const std::string& Name) -> std::unique_ptr<IniReader> {
    const auto F = Known.find(Name);
    return std::make_unique<FakeReader>(F == Known.end() ? nullptr : F->second);
  };
  Services.NewRegistryWriter = [&Calls] { return std::make_unique<FakeRegistry>(Calls, false); };
  Services.Files = &Fs;
  Services.Engine = &Engine;
  bool StillOpen = false;
  {
    TMainForm Form(View, Services);
    EXPECT_EQ(Calls, (Log{"lblValue ", "disable", "caption Ombrine"})) << "the form as created";
    Calls.clear();
    for (const Step& S : R.Steps) {
      switch (S.What) {
        case Step::Open:
          View.Files.push_back(S.Arg);
          Form.OpenKVXINIFile1Click();
          break;
        case Step::Cancel:
          View.Files.push_back(std::nullopt);
          Form.OpenKVXINIFile1Click();
          break;
        case Step::Select:
          View.Tree.Select(S.Arg);
          Form.TViewChange();
          break;
        case Step::Close: Form.CloseKVXINIFile1Click(); break;
        case Step::Apply:
          if (!S.Arg.empty()) View.Answers.push_back(S.Arg == "yes");
          Form.ApplyToRegistry1Click();
          break;
        case Step::Exit: Form.E7xit1Click(); break;
      }
      View.EventHandled(Form);
    }
    EXPECT_EQ(Calls, R.Expected);
    EXPECT_TRUE(View.Files.empty() && View.Answers.empty()) << "every scripted answer was asked for";
    StillOpen = Form.FileOpen();
    Calls.clear();
  }
  // FormDestroy: a file still open loses its working copy with the window.
  EXPECT_EQ(Calls, StillOpen ? Log{"delete " + Cfg + "~working.ini"} : Log{});
}

INSTANTIATE_TEST_SUITE_P(Form, FormTable, testing::ValuesIn(Rows),
                         [](const testing::TestParamInfo<Row>& I) { return std::string(I.param.Name); });

// Services over a complete network file, whose file operations and registry
// record into the view's log.
SetupServices CompleteFileServices(RecordingView& View, FakeFiles& Fs, FakeEngine& Engine) {
  SetupServices Services;
  Services.NewIniReader = [](const std::string&) { return std::make_unique<FakeReader>(&Complete); };
  Services.NewRegistryWriter = [&View] { return std::make_unique<FakeRegistry>(View.Calls, false); };
  Services.Files = &Fs;
  Services.Engine = &Engine;
  return Services;
}

TEST(Form, ACloseQueuedBeforeApplyEndsItQuietly) {
  RecordingView View;
  FakeFiles Fs(View.Calls);
  FakeEngine Engine;
  TMainForm Form(View, CompleteFileServices(View, Fs, Engine));
  View.Files.push_back(Cfg + "net.ini");
  Form.OpenKVXINIFile1Click();
  View.Calls.clear();
  View.DuringPendingEvents = [&] { Form.CloseKVXINIFile1Click(); };
  Form.ApplyToRegistry1Click();
  EXPECT_EQ(View.Calls, Join({{"busy", Updating, "pending events"}, CloseNet, {"status ", "normal cursor"}}));
}

// The window asked to close while Apply lets pending messages through (the
// close box, Alt+F4, Exit): Apply ends its work on the form first, and the
// window closes after it, once.
TEST(Form, ACloseAskedForDuringApplyWaitsForItsEnd) {
  for (const bool ByExit : {false, true}) {
    SCOPED_TRACE(ByExit ? "Exit" : "the close box");
    RecordingView View;
    FakeFiles Fs(View.Calls);
    FakeEngine Engine;
    TMainForm Form(View, CompleteFileServices(View, Fs, Engine));
    View.Files.push_back(Cfg + "net.ini");
    Form.OpenKVXINIFile1Click();
    View.Calls.clear();
    View.DuringPendingEvents = [&] {
      if (ByExit)
        Form.E7xit1Click();
      else
        View.Calls.push_back(Form.FormCloseQuery() ? "may close" : "close waits");
    };
    View.Answers.push_back(false);
    Form.ApplyToRegistry1Click();
    EXPECT_EQ(View.Calls, Join({{"busy", Updating, "pending events"},
                                ByExit ? Log{} : Log{"close waits"},
                                WriteComplete,
                                {"status Update / create successful", Question, "normal cursor", "close window"}}));
    // The window's close then goes through.
    EXPECT_TRUE(Form.FormCloseQuery());
    View.Calls.clear();
    View.Answers.push_back(false);
    Form.ApplyToRegistry1Click();
    EXPECT_EQ(View.Calls.back(), "normal cursor") << "the close was made once";
    EXPECT_TRUE(View.Answers.empty());
  }
}

TEST(Form, TheTreeEmptiedAsTheWindowGoesAsksForNoValue) {
  RecordingView View;
  FakeFiles Fs(View.Calls);
  SetupServices Services;
  Services.NewIniReader = [](const std::string&) { return std::make_unique<FakeReader>(&Complete); };
  Services.Files = &Fs;
  TMainForm Form(View, Services);
  View.Files.push_back(Cfg + "net.ini");
  Form.OpenKVXINIFile1Click();
  View.Tree.Select("Quorvel/DLLPATH");
  Form.FormDestroy();
  View.Calls.clear();
  Form.TViewChange();
  EXPECT_TRUE(View.Calls.empty());
}

// What a message box shows of a message: each LF CR is one line break, the
// one that ends an engine's text too; nothing else changes.
TEST(FormText, BoxTextTurnsEachLfCrIntoOneLineBreak) {
  const std::pair<std::string, std::string> Cases[] = {
      {"Could not find KVX entries in open INI file.\n\r   FILE: x",
       "Could not find KVX entries in open INI file.\n   FILE: x"},
      {"prefix.\n\r  context\n\r", "prefix.\n  context\n"},
      {"text\n\r\n\r", "text\n\n"},
      {"a\n\n\rb", "a\n\nb"},
      {"a\nb\rc", "a\nb\rc"},
      {"a\r\nb", "a\r\nb"},
      {"\r\n\r", "\r\n"},
      {"", ""},
  };
  for (const auto& [Message, Shown] : Cases) EXPECT_EQ(form_text::BoxText(Message), Shown) << Message;
}

// The default failure display shows every failure, in the order raised, one
// box at a time: a failure raised while a box is up waits for it, and so does
// a close, which then goes through once.
TEST(Form, EveryFailureIsShownInOrderOneBoxAtATime) {
  RecordingView View;
  FakeFiles Fs(View.Calls);
  SetupServices Services;
  Services.NewIniReader = [](const std::string& Name) {
    return std::make_unique<FakeReader>(Name.find("odd") != std::string::npos ? &Unreadable : &Complete);
  };
  Services.Files = &Fs;
  TMainForm Form(View, Services);
  // Two handlers fail before the window system gets to the display.
  View.Files = {Cfg + "locked.ini", Cfg + "odd.ini"};
  Form.OpenKVXINIFile1Click();
  Form.OpenKVXINIFile1Click();
  EXPECT_TRUE(View.FailuresAsked);
  View.Calls.clear();
  View.DuringFailure = [&] {
    // Events handled by the first box's own loop: a third failure, the
    // display run again for it, and the user's close.
    View.Files.push_back(Cfg + "locked.ini");
    Form.OpenKVXINIFile1Click();
    View.EventHandled(Form);
    View.Calls.push_back(Form.FormCloseQuery() ? "may close" : "close waits");
  };
  View.EventHandled(Form);
  // The failed second Open had made its setup object: the third closes it.
  EXPECT_EQ(View.Calls, Join({{"failure Permission denied.", "open dialog in " + Cfg},
                              CloseNet,
                              {"caption Ombrine (" + Cfg + "locked.ini)", "close waits", "failure Unknown failure.",
                               "failure Permission denied.", "close window"}}));
  EXPECT_TRUE(Form.FormCloseQuery());
  View.Calls.clear();
  View.EventHandled(Form);
  EXPECT_TRUE(View.Calls.empty()) << "each failure is shown once";
}

// The window opens where it was designed, moved into the monitor's work area
// only as far as it must be.
TEST(WindowPlace, TheDesignedPlaceMovedInsideTheWorkArea) {
  struct {
    const char* Name;
    ScreenRect Window, Area, Expected;
  } const Cases[] = {
      {"FitsStaysPut", {205, 147, 1012, 553}, {0, 0, 1920, 1040}, {205, 147, 1012, 553}},
      // 144 dpi on 1280 x 1000: the designed place leaves about 230 pixels off the right.
      {"TooFarRightMovesLeft", {307, 220, 1510, 800}, {0, 0, 1280, 960}, {77, 220, 1280, 800}},
      {"TooLowMovesUp", {307, 220, 1510, 800}, {0, 0, 1600, 700}, {307, 120, 1510, 700}},
      {"BothEdges", {307, 220, 1510, 800}, {0, 0, 1280, 700}, {77, 120, 1280, 700}},
      {"LargerThanTheAreaKeepsItsTopLeftInside", {307, 220, 1510, 800}, {0, 40, 1024, 600}, {0, 40, 1203, 620}},
      {"AreaBesideATaskbarOnTheLeft", {205, 147, 1012, 553}, {300, 0, 1920, 1040}, {300, 147, 1107, 553}},
      {"SecondMonitorLeftOfThePrimary", {-500, 147, 307, 553}, {-1280, 0, 0, 1000}, {-807, 147, 0, 553}},
  };
  for (const auto& C : Cases) EXPECT_EQ(FitIntoArea(C.Window, C.Area), C.Expected) << C.Name;
}

}  // namespace
