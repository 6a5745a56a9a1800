#include "commands.h"

#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>

#include "changes/dry_run_writer.h"
#include "changes/event_counts.h"
#include "changes/reg_file.h"
#include "changes/reg_path.h"
#include "changes/undoable_update.h"
#include "ini_check.h"
#include "json.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/platform.h"
#include "platform/registry_host.h"
#include "platform/system_info.h"
#include "run_log.h"
#include "setup/ansi_text.h"
#include "setup/exceptions.h"
#include "setup/file_write.h"
#include "setup/ini_document.h"
#include "setup/setup_kvx.h"

namespace cli {

namespace {

// Hands out readers that share one parsed file per name. A lookup still sees
// a changed file (the reader parses again when its size or time changes),
// but `tree`, which looks up every entry, parses the file once, not once per
// entry.
class SharedIniReader final : public IniReader {
 public:
  explicit SharedIniReader(std::shared_ptr<IniReader> Inner) : FInner(std::move(Inner)) {}
  std::string ReadValue(const std::string& Section, const std::string& Identifier,
                        const std::string& Default) override {
    return FInner->ReadValue(Section, Identifier, Default);
  }
  void ListSections(TStringList& List) override { FInner->ListSections(List); }
  void ListIdentifiers(const std::string& Section, TStringList& List) override {
    FInner->ListIdentifiers(Section, List);
  }
  // Forwarded whole: the reader answers a listing from one look at the file.
  void ListSectionValues(const std::string& Section, TStringList& List) override {
    FInner->ListSectionValues(Section, List);
  }

 private:
  std::shared_ptr<IniReader> FInner;
};

SetupServices CliServices(UserNotices& Notices, RegistryView View) {
  SetupServices S = PlatformServices(Notices, View);
  auto Cache = std::make_shared<std::map<std::string, std::shared_ptr<IniReader>>>();
  S.NewIniReader = [Inner = S.NewIniReader, Cache](const std::string& FileName) -> std::unique_ptr<IniReader> {
    auto& Reader = (*Cache)[FileName];
    if (!Reader) Reader = Inner(FileName);
    return std::make_unique<SharedIniReader>(Reader);
  };
  return S;
}

std::string NotWritableLine(const std::string& Reason) { return std::string(Program) + ": " + Reason; }

class ListTree final : public Tree {
 public:
  struct Item {
    std::string Text;
    Item* Parent = nullptr;
    std::vector<Item*> Children;
  };

  void Clear() override {
    FItems.clear();
    FTop.clear();
  }
  Node AddTopLevel(const std::string& Text) override {
    FItems.push_back({Text, nullptr, {}});
    FTop.push_back(&FItems.back());
    return &FItems.back();
  }
  Node AddChild(Node Parent, const std::string& Text) override {
    auto* P = static_cast<Item*>(Parent);
    FItems.push_back({Text, P, {}});
    P->Children.push_back(&FItems.back());
    return &FItems.back();
  }
  Node Selected() const override { return nullptr; }
  std::string Text(Node N) const override { return static_cast<Item*>(N)->Text; }
  Node Parent(Node N) const override { return static_cast<Item*>(N)->Parent; }
  int Level(Node N) const override { return static_cast<Item*>(N)->Parent ? 1 : 0; }

  const std::vector<Item*>& TopLevel() const { return FTop; }

 private:
  std::deque<Item> FItems;  // a deque keeps the nodes where they are as it grows
  std::vector<Item*> FTop;
};

}  // namespace

std::string DiffData(const RegValue& Value) {
  try {
    return AnsiFromUtf8(changes::RegDataText(Value, changes::RegFormat::Regedit4));
  } catch (const changes::RegNotAnsi&) {
    return AnsiFromUtf8(changes::RegDataText(Value, changes::RegFormat::Version5));
  }
}

int Commands::Tree(const Arguments& A) {
  ExpectPositional(A, 1, "FILE");
  const std::string& File = A.Positional[0];
  host::RequireRegularFile(File);
  const SetupServices Services = CliServices(FNotices, FView);
  TSetupKVX Setup(File, Services, TSetupKVX::NoWorkingCopy{});
  ListTree View;
  Setup.SetTree(&View);
  Setup.FillTree();
  int Status = 0;
  for (const ListTree::Item* Section : View.TopLevel()) {
    FOut << Section->Text << '\n';
    for (const ListTree::Item* Entry : Section->Children) {
      try {
        const std::string Value = Setup.GetValue(Section->Text, Entry->Text);
        FOut << "  " << Entry->Text << '=' << Value << '\n';
      } catch (const std::exception& E) {
        FOut << "  " << Entry->Text << '\n';
        FErr << Program << ": [" << Section->Text << "] " << Entry->Text << ": " << E.what() << '\n';
        Status = 1;
      }
    }
  }
  return Status;
}

int Commands::Check(const Arguments& A) {
  ExpectPositional(A, 1, "FILE");
  const std::string& File = A.Positional[0];
  const bool AsJson = A.Flags.count("--json");
  const bool Strict = A.Flags.count("--strict");
  std::vector<CheckWarning> Warnings;
  std::optional<std::vector<std::pair<std::string, std::string>>> Missing;
  std::optional<std::string> Failure;
  try {
    host::RequireRegularFile(File);
    Warnings = CheckIniText(ini::ReadIniBytes(File));
    const SetupServices Services = CliServices(FNotices, FView);
    TSetupKVX Setup(File, Services, TSetupKVX::NoWorkingCopy{});
    Missing = Setup.MissingRequiredEntries();
    try {
      // Text the update would refuse is an error, not a warning: apply writes nothing then.
      Setup.CheckText();
      Setup.CheckRequiredEntries();
    } catch (const std::exception& E) {
      Failure = E.what();
    }
  } catch (const std::exception& E) {
    // The file could not be read: the tool's own failure, or with --json
    // the object's.
    if (!AsJson) throw;
    Failure = E.what();
    FErr << Program << ": " << *Failure << '\n';
  }
  const bool StrictFailure = !Failure && Strict && !Warnings.empty();

  if (AsJson) {
    if (Failure && Missing) FErr << *Failure << '\n';
    Json Object;
    Object["file"] = PathText(File);
    Object["success"] = !Failure && !StrictFailure;
    Object["error"] = OptionalMessage(
        StrictFailure
            ? std::optional<std::string>(std::to_string(Warnings.size()) + " warnings, and --strict fails on them")
            : Failure,
        {File});
    if (Missing) {
      Object["required_missing"] = Json::array();
      for (const auto& [Section, Identifier] : *Missing)
        Object["required_missing"].push_back({{"section", JsonText(Section)}, {"identifier", JsonText(Identifier)}});
    } else {
      Object["required_missing"] = nullptr;
    }
    Object["warnings"] = Json::array();
    for (const CheckWarning& W : Warnings)
      Object["warnings"].push_back({{"line", W.Line}, {"tag", W.Code}, {"text", JsonText(W.Text)}});
    FOut << JsonLine(Object);
    return Failure || StrictFailure ? 1 : 0;
  }

  for (const CheckWarning& W : Warnings) {
    FOut << File;
    if (W.Line) FOut << ':' << W.Line;
    FOut << ": warning: " << W.Text << " [" << W.Code << "]\n";
  }
  if (Failure) {
    FErr << *Failure << '\n';
    return 1;
  }
  FOut << "The required entries are present";
  if (!Warnings.empty()) FOut << "; " << Warnings.size() << (Warnings.size() == 1 ? " warning" : " warnings");
  FOut << ".\n";
  return StrictFailure ? 1 : 0;
}

int Commands::Diff(const Arguments& A) {
  ExpectPositional(A, 1, "FILE");
  const std::string& File = A.Positional[0];
  const bool AsJson = A.Flags.count("--json");
  std::optional<std::string> Error;
  std::shared_ptr<changes::UpdatePlan> Plan;
  try {
    host::RequireRegularFile(File);
  } catch (const std::exception& E) {
    if (!AsJson) throw;
    Error = E.what();
    FErr << Program << ": " << *Error << '\n';
  }
  if (!Error) {
    const SetupServices Services = CliServices(FNotices, FView);
    // Shows what an update would change even to a user who may only read the
    // store; a note says that this user's apply would fail.
    Plan = changes::PlanUpdate(File, Services, FView, true, Error);
    if (const auto NotWritable = RegistryNotWritable(FView); NotWritable && !Plan->RegistryUnreadable)
      FErr << NotWritableLine(*NotWritable) << ": apply would fail with \"SOFTWARE key does not exist.\"\n";
    if (Error) FErr << *Error << '\n';
  }
  const int Status = Error ? 1 : Plan->ChangesAnything() ? 2 : 0;

  if (AsJson) {
    Json Object;
    Object["file"] = PathText(File);
    Object["success"] = !Error;
    Object["error"] = OptionalMessage(Error, {File});
    Object["changes"] = Plan ? Json(Plan->ChangesAnything()) : Json(nullptr);
    AddPlanCounts(Object, Plan.get());
    FOut << JsonLine(Object);
    return Status;
  }

  // The plan is UTF-8; the output is ANSI text, what the code page lacks shown as "?".
  for (const auto& K : Plan->CreatedKeys) FOut << "create   " << AnsiFromUtf8(changes::FullKeyName(K.Path)) << '\n';
  for (const auto& V : Plan->Values) {
    const std::string Written =
        AnsiFromUtf8(changes::RegNameText(V.Name)) + "=" + DiffData({V.Name, TypeCode(RegType::String), V.After});
    const std::string Key = AnsiFromUtf8(changes::FullKeyName(V.KeyPath));
    if (V.IsNew())
      FOut << "new      " << Key << "  " << Written << '\n';
    else if (V.IsSame())
      FOut << "same     " << Key << "  " << Written << '\n';
    else
      FOut << "changed  " << Key << "  " << Written << "  (was " << DiffData(*V.Before) << ")\n";
  }
  if (Status == 1) return 1;
  if (Status == 0) {
    FOut << "No changes: " << Plan->CountSame() << " values are the same.\n";
    return 0;
  }
  FOut << Plan->CreatedKeys.size() << " keys to create, " << Plan->CountNew() << " new values, " << Plan->CountChanged()
       << " changed, " << Plan->CountSame() << " the same.\n";
  return 2;
}

int Commands::Apply(const ApplyRequest& R) {
  const auto Started = std::chrono::steady_clock::now();
  // The summary keeps the engine's message; the notices live no longer than this call.
  PrintingNotices Notices(FOut, R.Json ? PrintingNotices::Mode::Capture : PrintingNotices::Mode::Print);
  ApplyRun Run;
  // Held from the dry run to the end of the update, so the undo undoes this apply alone.
  std::unique_ptr<RegistryUpdateUnit> Unit;
  std::optional<RunLog> Log;
  std::exception_ptr Stopped;  // without --json, a failure before the update, raised once the line is written
  std::vector<std::string> Needed = RegistryFiles();
  Needed.push_back(R.File);
  try {
    // A log that can never be written fails the command before anything is.
    if (R.Log) Log.emplace(*R.Log, Needed);
    const changes::NetworkFile Network = ReadForApply(R, Run);
    const SetupServices Services = changes::ReadingOnce(Network, CliServices(Notices, FView));
    // From the dry run to the end of the update no other update may run, so
    // the plan, the undo made from it and the update agree.
    Unit = HoldRegistryForUpdate(FView);
    TakeUndo(R, Network, Services, Needed, Run);
    if (AfterPlan) AfterPlan();
    Update(R, Services, Notices, Run);
  } catch (const std::exception& E) {
    // Stopped before the update (the file, the registry, the undo): without
    // --json it ends as any command's failure; with it, the summary follows.
    Run.Failure = E.what();
    Run.Result = *Run.Failure;
    // An undo already in the history (a --backup copy then failed) says why
    // its update never ran, rather than stand as one that never ended.
    if (Run.Undo)
      if (const auto NotRecorded = Run.Undo->Finish(false, Run.Result)) FErr << Program << ": " << *NotRecorded << '\n';
    if (!R.Json) {
      Stopped = std::current_exception();
    } else {
      FErr << Program << ": " << *Run.Failure << '\n';
    }
  }

  // Under the update lock still, so the log's events come in the updates' order.
  RecordEvent({.What = audit::Action::Apply,
               .File = R.File,
               .Sha256 = Run.Sha256,
               .Counts = changes::EventCounts(Run.Plan.get()),
               .Result = Run.Result,
               .Error = Run.Failure,
               .View = FView,
               .UndoId = Run.Undo ? Run.Undo->Id() : std::nullopt});
  Unit.reset();
  if (Log) {
    try {
      Log->Record({R.File, Run.Sha256, Run.Failure, Run.Result, Run.Plan.get(), R.Backup,
                   Run.Undo ? Run.Undo->Id() : std::nullopt});
    } catch (const std::exception& E) {
      // The update stands; the record of it is missing, and the run says so.
      FErr << Program << ": " << E.what() << '\n';
      if (!Run.Failure) Run.Failure = E.what();
    }
  }
  if (Stopped) std::rethrow_exception(Stopped);

  if (R.Json) {
    ApplySummary Summary;
    Summary.File = R.File;
    Summary.Failure = Run.Failure;
    Summary.Result = Run.Result;
    Summary.Plan = Run.Plan.get();
    Summary.Backup = R.Backup;
    Summary.Undo = Run.Undo ? Run.Undo->Id() : std::nullopt;
    Summary.EngineTest = Run.EngineResult;
    Summary.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
    Summary.Files = Needed;
    for (const auto& Named : {R.Backup, R.Log})
      if (Named) Summary.Files.push_back(*Named);
    FOut << JsonLine(SummaryJson(Summary));
  }
  return Run.Failure ? 1 : 0;
}

// The file is read and parsed once: the plan, the undo made from it and
// the update all see this one document, even if the file changes on disk in
// between.
changes::NetworkFile Commands::ReadForApply(const ApplyRequest& R, ApplyRun& Run) {
  host::RequireRegularFile(R.File);
  changes::NetworkFile Network = changes::ReadNetworkFile(R.File);
  Run.Sha256 = Network.Sha256;
  return Network;
}

// The plan is taken before anything is written: the undo is built from it
// and is on disk, in the history and where --backup asks, before the update
// starts.
void Commands::TakeUndo(const ApplyRequest& R, const changes::NetworkFile& Network, const SetupServices& Services,
                        const std::vector<std::string>& Needed, ApplyRun& Run) {
  std::optional<std::string> Error;  // an update failure is reported by the update itself
  Run.Plan = changes::PlanUpdate(R.File, Services, FView, !RegistryNotWritable(FView), Error);
  std::string Unfit;
  const std::string UndoFile = Run.Plan->UndoFile(FView, &Unfit);
  Run.Undo = changes::WriteUndoOf(*Run.Plan, Error, Network, FView, UndoFile);
  BackupCopy(R.Backup).Write(*this, UndoFile, Unfit, Needed);
}

void Commands::BackupCopy::Write(Commands& Run, const std::string& UndoFile, const std::string& Unfit,
                                 const std::vector<std::string>& Needed) const {
  if (!FTarget) return;
  Run.WriteOutput(*FTarget, UndoFile, Needed);
  if (!Unfit.empty()) Run.FErr << Program << ": " << changes::Version5Note(Unfit) << '\n';
}

// The update, and the engine test after it when asked; a failure of either
// is the run's outcome, not an exception.
void Commands::Update(const ApplyRequest& R, const SetupServices& Services, const PrintingNotices& Notices,
                      ApplyRun& Run) {
  try {
    TSetupKVX Setup(R.File, Services, TSetupKVX::NoWorkingCopy{});
    Setup.UpdateRegistry(true);
    Run.Updated = true;
    Run.Result = "Update / create successful";
    if (!R.Json) FOut << Run.Result << '\n';
    if (R.TestEngine) {
      try {
        Setup.TestEngine();
        Run.EngineResult = Notices.Captured();
      } catch (const std::exception& E) {
        Run.Failure = E.what();
        Run.EngineResult = *Run.Failure;
      }
    }
  } catch (const std::exception& E) {
    Run.Failure = E.what();
    Run.Result = *Run.Failure;
  }
  if (Run.Failure) FErr << *Run.Failure << '\n';
  if (Run.Undo)
    if (const auto NotRecorded = Run.Undo->Finish(Run.Updated, Run.Result))
      FErr << Program << ": " << *NotRecorded << '\n';
  // The update's own message names no registry; say what an administrator must fix.
  if (const auto NotWritable = Run.Updated ? std::nullopt : RegistryNotWritable(FView))
    FErr << NotWritableLine(*NotWritable) << '\n';
}

void Commands::WriteOutput(const std::string& Path, const std::string& Bytes, const std::vector<std::string>& Needed) {
  if (Path != "-") {
    host::RefuseOverwriting(Path, Needed);
    host::WriteFileDurably(Path, Bytes);
    return;
  }
  FOut.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  if (!FOut.flush()) throw Exception("cannot write to standard output");
}

void Commands::RecordEvent(const audit::Record& Event) {
  if (const auto Failure = audit::Report(Event)) FErr << Program << ": " << *Failure << '\n';
}

}  // namespace cli
