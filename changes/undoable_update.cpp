#include "undoable_update.h"

#include "event_counts.h"
#include "platform/audit_event.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/platform.h"
#include "platform/system_info.h"
#include "platform/undo_folder.h"
#include "setup/ansi_text.h"
#include "setup/exceptions.h"
#include "setup/setup_kvx.h"

namespace changes {

NetworkFile ReadNetworkFile(const std::string& Path) {
  const std::string Bytes = ini::ReadIniBytes(Path);
  return {Path, host::Sha256Hex(Bytes), std::make_shared<const ini::Document>(ini::Document::Parse(Bytes))};
}

SetupServices ReadingOnce(const NetworkFile& File, SetupServices Services) {
  Services.NewIniReader = [Document = File.Document, Path = File.Path,
                           Others = Services.NewIniReader](const std::string& Name) {
    return Name == Path ? ini::NewDocumentReader(Document) : Others(Name);
  };
  return Services;
}

std::shared_ptr<UpdatePlan> PlanUpdate(const std::string& File, const SetupServices& Services, RegistryView View,
                                       bool MayWrite, std::optional<std::string>& Error) {
  auto Plan = std::make_shared<UpdatePlan>();
  try {
    std::shared_ptr<RegistryAccess> Registry = NewRegistryAccess(RegistryMode::Read, View);
    SetupServices DryRun = Services;
    DryRun.NewRegistryWriter = [Plan, Registry, MayWrite]() -> std::unique_ptr<RegistryWriter> {
      return std::make_unique<DryRunWriter>(Registry, Plan, MayWrite);
    };
    TSetupKVX Setup(File, DryRun, TSetupKVX::NoWorkingCopy{});
    Setup.UpdateRegistry(true);
  } catch (const std::exception& E) {
    Error = E.what();
  }
  return Plan;
}

std::string RecordViewName(RegistryView View) {
  if (!RegistryViewOfBits(32)) return "";
  return View == RegistryView::Bits32 ? "32-bit" : "64-bit";
}

RegistryView ViewNamed(const std::string& Name, RegistryView Otherwise) {
  if (!RegistryViewOfBits(32)) return Otherwise;
  return Name == "32-bit" ? RegistryView::Bits32 : Name == "64-bit" ? RegistryView::Bits64 : Otherwise;
}

UndoRecord NewRecord(const std::string& File, const std::string& Sha256, RegistryView View) {
  UndoRecord R;
  R.Machine = host::MachineName();
  R.User = host::UserName();
  R.File = File;
  R.Sha256 = Sha256;
  R.View = RecordViewName(View);
  return R;
}

std::optional<std::string> UndoEntry::Finish(bool Success, const std::string& Result) {
  FRecord.Success = Success;
  FRecord.Result = Utf8FromAnsi(Result);
  if (!FHistory) return std::nullopt;
  try {
    FHistory->Finish(FRecord);
  } catch (const std::exception& E) {
    return std::string("the outcome of undo ") + FRecord.Id + " is not recorded: " + E.what();
  }
  return std::nullopt;
}

std::unique_ptr<UndoHistory> OpenUndoHistory(bool Make) {
  const std::string Folder = host::UndoFolderPath();
  if (!host::TrustUndoFolder(Folder, Make)) return nullptr;
  return std::make_unique<UndoHistory>(Folder);
}

UndoEntry WriteUndo(const std::string& RegFile, UndoRecord Record, bool Changes) {
  if (!Changes) return {nullptr, std::move(Record)};
  auto History = OpenUndoHistory(true);
  Record = History->Add(RegFile, std::move(Record));
  return {std::move(History), std::move(Record)};
}

UndoEntry WriteUndoOf(const UpdatePlan& Plan, const std::optional<std::string>& Error, const NetworkFile& File,
                      RegistryView View, const std::string& RegFile) {
  UndoRecord Record = NewRecord(File.Path, File.Sha256, View);
  if (Plan.RegistryUnreadable) {
    // This user's update writes nothing and fails on its own.
    if (RegistryNotWritable(View)) return {nullptr, std::move(Record)};
    throw Exception(Error.value_or("the registry cannot be read"));
  }
  Record.Counts.KeysCreated = Plan.CreatedKeys.size();
  Record.Counts.New = Plan.CountNew();
  Record.Counts.Changed = Plan.CountChanged();
  Record.Counts.Same = Plan.CountSame();
  return WriteUndo(RegFile, std::move(Record), Plan.ChangesAnything());
}

void UpdateWithUndo(const std::string& File, const SetupServices& Services, RegistryView View) {
  // The system's log hears of every Apply, whatever its outcome; one it
  // cannot be told of costs the window nothing.
  audit::Record Event{.What = audit::Action::Apply, .File = File, .View = View};
  std::unique_ptr<RegistryUpdateUnit> Unit;
  try {
    const NetworkFile Network = ReadNetworkFile(File);
    Event.Sha256 = Network.Sha256;
    const SetupServices Reading = ReadingOnce(Network, Services);
    // From the plan to the end of the update no other update may run, so the
    // undo undoes this update alone.
    Unit = HoldRegistryForUpdate(View);
    std::optional<std::string> Error;  // an update failure is reported by the update itself
    const auto Plan = PlanUpdate(File, Reading, View, !RegistryNotWritable(View), Error);
    Event.Counts = EventCounts(Plan.get());
    UndoEntry Undo = WriteUndoOf(*Plan, Error, Network, View, Plan->UndoFile(View));
    Event.UndoId = Undo.Id();
    try {
      TSetupKVX(File, Reading, TSetupKVX::NoWorkingCopy{}).UpdateRegistry(true);
    } catch (const std::exception& E) {
      // The window shows the update's own failure; a record that cannot be
      // finished leaves the outcome unknown in the history, and nothing else.
      (void)Undo.Finish(false, E.what());
      throw;
    }
    (void)Undo.Finish(true, "Update / create successful");
    Event.Result = "Update / create successful";
  } catch (const std::exception& E) {
    Event.Result = E.what();
    Event.Error = E.what();
    (void)audit::Report(Event);  // under the update lock still, as the CLI's
    throw;
  }
  (void)audit::Report(Event);
}

}  // namespace changes
