// An update of the registry from a network file as every program runs it,
// the window and ombrine-cli alike: the file read once; the registry held
// against every other update; the plan (a dry run) and, made from it, the
// undo, written into the undo history before anything is written; then the
// update, whose outcome goes into the undo's record.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dry_run_writer.h"
#include "platform/registry_host.h"
#include "setup/ini_document.h"
#include "setup/services.h"
#include "undo_history.h"

namespace changes {

// The network file as one update reads it: once, so that the plan, the undo
// and the update see the same bytes, even if the file is saved again
// meanwhile.
struct NetworkFile {
  std::string Path;
  std::string Sha256;  // of the bytes read
  std::shared_ptr<const ini::Document> Document;
};

// Reads Path as the INI reader does (a missing file reads as empty, as the
// reader has it).
NetworkFile ReadNetworkFile(const std::string& Path);

// Services whose reader of File.Path answers from the one reading; every
// other file and service as Services have them.
SetupServices ReadingOnce(const NetworkFile& File, SetupServices Services);

// Runs the update of File against the registry (in View) without writing;
// on a failure, Error holds its message and the plan what came before it.
// MayWrite false makes the plan fail where the update of a user who may not
// write the registry would (see DryRunWriter).
std::shared_ptr<UpdatePlan> PlanUpdate(const std::string& File, const SetupServices& Services, RegistryView View,
                                       bool MayWrite, std::optional<std::string>& Error);

// The registry's view as a record names it: "32-bit" or "64-bit" where the
// registry has views, empty where it has none.
std::string RecordViewName(RegistryView View);
// The view an undo's record names, where the registry has views; Otherwise
// when it names none.
RegistryView ViewNamed(const std::string& Name, RegistryView Otherwise);

// The start of a record for an update of what File (its path, Bytes' hash)
// applies: the machine, the user and the view.
UndoRecord NewRecord(const std::string& File, const std::string& Sha256, RegistryView View);

// The record of one update and the undo it wrote into the history, until
// its outcome is recorded.
class UndoEntry {
 public:
  // History is null when no undo was written: the update changes nothing.
  UndoEntry(std::unique_ptr<UndoHistory> History, UndoRecord Record)
      : FHistory(std::move(History)), FRecord(std::move(Record)) {}

  // What was done, as far as it is known: the record as written, its id
  // empty when no undo was written. What the system's log is told of the update.
  const UndoRecord& Record() const { return FRecord; }
  std::optional<std::string> Id() const { return FHistory ? std::optional<std::string>(FRecord.Id) : std::nullopt; }

  // Records the update's outcome (Result: ANSI text, the system's words).
  // The update stands whatever happens here: a record that cannot be
  // rewritten is returned as the message saying so.
  std::optional<std::string> Finish(bool Success, const std::string& Result);

 private:
  std::unique_ptr<UndoHistory> FHistory;
  UndoRecord FRecord;
};

// Writes RegFile, the undo of an update that Record describes, into this
// machine's undo history (host::UndoFolderPath(), made when missing), unless
// Changes is false: an update that changes nothing has nothing to undo.
// Raises Exception naming the folder and the reason when the history cannot
// be used or written; nothing of the update may be written then.
UndoEntry WriteUndo(const std::string& RegFile, UndoRecord Record, bool Changes);

// The undo of an update from its plan, written as WriteUndo writes it. A
// plan that could not read a registry this user may write raises its Error:
// nothing can undo an update of a registry that cannot be read. (One this
// user may not write is not written by the update either: no undo then.)
UndoEntry WriteUndoOf(const UpdatePlan& Plan, const std::optional<std::string>& Error, const NetworkFile& File,
                      RegistryView View, const std::string& RegFile);

// The machine's undo history, its folder checked (and made when Make).
// Raises as TrustUndoFolder does; nullptr when it is missing and Make is
// false.
std::unique_ptr<UndoHistory> OpenUndoHistory(bool Make);

// The window's Apply to Registry: the steps above for File, the update
// through Services (the setup object's UpdateRegistry(true)); raises what
// the update raises, or what stopped it before anything was written.
void UpdateWithUndo(const std::string& File, const SetupServices& Services, RegistryView View);

}  // namespace changes
