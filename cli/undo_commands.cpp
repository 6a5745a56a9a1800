#include <chrono>
#include <cmath>

#include "changes/event_counts.h"
#include "changes/reg_file_plan.h"
#include "changes/reg_import.h"
#include "changes/reg_path.h"
#include "changes/undoable_update.h"
#include "commands.h"
#include "json.h"
#include "platform/platform.h"
#include "platform/registry_host.h"
#include "platform/system_info.h"
#include "platform/undo_folder.h"
#include "setup/ansi_text.h"
#include "setup/exceptions.h"

namespace cli {

namespace {

// The history a reading command looks into; a history not made yet has no
// undo of that id either.
std::unique_ptr<changes::UndoHistory> ExistingHistory(const std::string& Id) {
  auto History = changes::OpenUndoHistory(false);
  if (!History)
    throw Exception("no undo " + Id + ": the undo history " + host::UndoFolderPath() + " does not exist yet");
  return History;
}

// The undo's changes, each in the view its path names; a line it cannot read
// names the undo and the line.
std::vector<changes::RegOperation> UndoOperations(const std::string& Bytes, const std::string& Path) {
  try {
    return changes::ParseRegFile(Bytes, RegistryHasViews());
  } catch (const changes::RegFileError& E) {
    throw Exception(Path + ":" + std::to_string(E.Line()) + ": " + E.what() + "; nothing was restored");
  }
}

// An update's outcome for a list line: its first line, or what is known.
std::string ResultText(const changes::UndoRecord& R) {
  if (!R.Success) return "(no outcome recorded: the update did not end)";
  return R.Result.substr(0, R.Result.find_first_of("\r\n"));
}

std::string CountsText(const changes::ChangeCounts& C) {
  std::string Text = std::to_string(C.KeysCreated) + " keys created, ";
  if (C.KeysDeleted) Text += std::to_string(C.KeysDeleted) + " deleted, ";
  Text += std::to_string(C.New) + " new, " + std::to_string(C.Changed) + " changed, ";
  if (C.Deleted) Text += std::to_string(C.Deleted) + " deleted, ";
  return Text + std::to_string(C.Same) + " the same";
}

Json CountsJson(const changes::ChangeCounts& C) {
  return {{"new", C.New}, {"changed", C.Changed}, {"same", C.Same}, {"deleted", C.Deleted}};
}

}  // namespace

int Commands::UndoList(const Arguments& A) {
  ExpectPositional(A, 0, "");
  const bool AsJson = A.Flags.count("--json");
  std::string Folder;
  std::vector<changes::UndoRecord> Records;
  std::optional<std::string> Error;
  try {
    Folder = host::UndoFolderPath();
    if (const auto History = changes::OpenUndoHistory(false)) Records = History->List();
  } catch (const std::exception& E) {
    if (!AsJson) throw;
    Error = E.what();
    FErr << Program << ": " << *Error << '\n';
  }
  if (AsJson) {
    Json Object;
    Object["folder"] = PathText(Folder);
    Object["success"] = !Error;
    Object["error"] = OptionalMessage(Error, {Folder});
    Object["undos"] = Json::array();
    // Each as its record's file has it.
    for (const changes::UndoRecord& R : Records) Object["undos"].push_back(Json::parse(changes::RecordText(R)));
    FOut << JsonLine(Object);
    return Error ? 1 : 0;
  }
  if (Records.empty()) FOut << "No undo in " << Folder << ".\n";
  // The records are UTF-8; the output is ANSI text, as diff's.
  for (const changes::UndoRecord& R : Records)
    FOut << R.Id << "  " << R.Time << "  " << AnsiFromUtf8(R.User) << "  " << AnsiFromUtf8(R.File) << "  "
         << CountsText(R.Counts) << "  " << AnsiFromUtf8(ResultText(R)) << '\n';
  return 0;
}

int Commands::UndoDiff(const Arguments& A) {
  ExpectPositional(A, 1, "ID");
  const std::string& Id = A.Positional[0];
  const auto History = ExistingHistory(Id);
  // An undo puts back what it was taken of where its paths say; a key the
  // same in every view in the view the update wrote.
  const RegistryView View = changes::ViewNamed(History->Record(Id).View, FView);
  const auto Ops = UndoOperations(History->RegFile(Id), History->RegFilePath(Id));
  const changes::RegFilePlan Plan = changes::PlanRegFile(changes::ThisRegistry(View, RegistryMode::Read), Ops, View);
  ShowRegFilePlan(Plan);
  return Plan.ChangesAnything() ? 2 : 0;
}

void Commands::ShowRegFilePlan(const changes::RegFilePlan& Plan) {
  // The plan is UTF-8; the output is ANSI text, what the code page lacks shown as "?".
  // Each key as a registry file names it in its view.
  const auto Shown = [](RegistryView View, const std::string& Path) {
    return AnsiFromUtf8(changes::FullKeyName(changes::FileKeyPath(Path, View, RegistryHasViews())));
  };
  for (const auto& K : Plan.Keys) FOut << (K.Created ? "create   " : "delete   ") << Shown(K.View, K.Path) << '\n';
  for (const auto& V : Plan.Values) {
    const std::string Key = Shown(V.View, V.KeyPath);
    const std::string Name = AnsiFromUtf8(changes::RegNameText(V.After ? V.After->Name : V.Before->Name));
    if (!V.After)
      FOut << "delete   " << Key << "  " << Name << "  (was " << DiffData(*V.Before) << ")\n";
    else if (!V.Before)
      FOut << "new      " << Key << "  " << Name << '=' << DiffData(*V.After) << '\n';
    else if (V.IsSame())
      FOut << "same     " << Key << "  " << Name << '=' << DiffData(*V.After) << '\n';
    else
      FOut << "changed  " << Key << "  " << Name << '=' << DiffData(*V.After) << "  (was " << DiffData(*V.Before)
           << ")\n";
  }
  const changes::ChangeCounts C = Plan.Counts();
  if (!Plan.ChangesAnything()) {
    FOut << "No changes: " << C.Same << " values are the same.\n";
    return;
  }
  FOut << C.KeysCreated << " keys to create, " << C.KeysDeleted << " to delete, " << C.New << " new values, "
       << C.Changed << " changed, " << C.Deleted << " deleted, " << C.Same << " the same.\n";
}

int Commands::UndoApply(const Arguments& A) {
  const auto Started = std::chrono::steady_clock::now();
  const bool Last = A.Flags.count("--last");
  const bool AsJson = A.Flags.count("--json");
  if (Last && !A.Positional.empty()) throw UsageError("undo apply takes an ID or --last, not both");
  if (!Last) ExpectPositional(A, 1, "ID (or --last)");
  std::string Id = Last ? std::string() : A.Positional[0];
  std::optional<changes::RegFilePlan> Plan;
  std::optional<changes::UndoEntry> Undo;
  std::optional<std::string> Failure;
  std::string File;
  std::string Result;
  // The system's log hears of every restore, whatever its outcome.
  audit::Record Event{.What = audit::Action::Undo, .View = FView};
  bool Recorded = false;
  try {
    auto History = changes::OpenUndoHistory(true);
    // Under the lock from the choice of the undo to the end of the restore:
    // --last is the newest undo when the restore starts, and the restore's
    // own undo is what the registry held right before it.
    const auto Unit = HoldRegistryForUpdate(FView);
    if (Last) Id = History->Last();
    // An undo puts back what it was taken of where its paths say; a key the
    // same in every view in the view the update wrote.
    const RegistryView View = changes::ViewNamed(History->Record(Id).View, FView);
    Event.RestoredId = Id;
    Event.View = View;
    // Read once: what is restored is what the record's hash is of.
    const std::string Bytes = History->RegFile(Id);
    File = History->RegFilePath(Id);
    const auto Ops = UndoOperations(Bytes, File);
    Event.File = File;
    const changes::ViewedRegistry Registry = changes::ThisRegistry(View);
    Plan = changes::PlanRegFile(Registry, Ops, View);
    Event.Counts = changes::EventCounts(Plan->Counts());
    changes::UndoRecord Record = changes::NewRecord(File, host::Sha256Hex(Bytes), View);
    Event.Sha256 = Record.Sha256;
    Record.Restores = Id;
    Record.Counts = Plan->Counts();
    Undo = changes::WriteUndo(Plan->UndoFile(), std::move(Record), Plan->ChangesAnything());
    Event.UndoId = Undo->Id();
    changes::RegImportCounts Counts;
    try {
      Counts = changes::ImportRegOperations(Registry, Ops);
    } catch (const std::exception& E) {
      // Whatever stopped the import (a line of the file, or the registry
      // refusing to start), the restore's own undo records it.
      const auto* AtLine = dynamic_cast<const changes::RegImportError*>(&E);
      Result = AtLine ? File + ":" + std::to_string(AtLine->Line()) + ": " + E.what() : std::string(E.what());
      if (const auto NotRecorded = Undo->Finish(false, Result)) FErr << Program << ": " << *NotRecorded << '\n';
      Event.Result = Result;
      Event.Error = Result;
      RecordEvent(Event);  // under the update lock still, as apply's
      Recorded = true;
      throw Exception(Result);
    }
    Result = "Restored undo " + Id + ": imported " + changes::ImportCountsText(Counts) + ".";
    if (const auto NotRecorded = Undo->Finish(true, Result)) FErr << Program << ": " << *NotRecorded << '\n';
    Event.Result = Result;
    RecordEvent(Event);
    Recorded = true;
  } catch (const std::exception& E) {
    if (!Recorded) {
      Event.Result = E.what();
      Event.Error = E.what();
      RecordEvent(Event);
    }
    if (!AsJson) throw;
    Failure = E.what();
    Result = *Failure;
    FErr << Program << ": " << *Failure << '\n';
  }
  if (!AsJson) {
    FOut << Result << '\n';
    return 0;
  }
  Json Object;
  Object["restores"] = Id.empty() ? Json(nullptr) : Json(Id);
  Object["file"] = File.empty() ? Json(nullptr) : Json(PathText(File));
  Object["success"] = !Failure;
  // The messages name the undo's file and its folder as the system gave them.
  const std::vector<std::string> Files = {File, host::UndoFolderPath()};
  Object["result"] = MessageText(Result, Files);
  Object["error"] = OptionalMessage(Failure, Files);
  Object["keys_created"] = nullptr;
  Object["keys_deleted"] = nullptr;
  Object["values"] = nullptr;
  if (Plan) {
    Object["keys_created"] = Json::array();
    Object["keys_deleted"] = Json::array();
    for (const auto& K : Plan->Keys)
      Object[K.Created ? "keys_created" : "keys_deleted"].push_back(changes::FullKeyName(K.Path));
    Object["values"] = CountsJson(Plan->Counts());
  }
  Object["undo"] = Undo && Undo->Id() ? Json(*Undo->Id()) : Json(nullptr);
  Object["seconds"] =
      std::round(std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count() * 1000) / 1000;
  FOut << JsonLine(Object);
  return Failure ? 1 : 0;
}

}  // namespace cli
