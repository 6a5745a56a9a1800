// The commands of ombrine-cli, each over its parsed arguments: results go to
// Out, errors to Err, and each returns the exit status. A failure that ends a
// command is raised (Exception, UsageError) for Main to report.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "arguments.h"
#include "changes/reg_file.h"
#include "changes/reg_file_plan.h"
#include "changes/undoable_update.h"
#include "platform/audit_event.h"
#include "platform/registry_host.h"
#include "setup/notices.h"
#include "setup/registry_access.h"
#include "setup/services.h"

namespace cli {

// Prints the engine test's message, or with Capture keeps it for a summary.
class PrintingNotices final : public UserNotices {
 public:
  enum class Mode { Print, Capture };
  explicit PrintingNotices(std::ostream& Out, Mode How = Mode::Print) : FOut(Out), FMode(How) {}
  void ShowInformation(const std::string& Text) override {
    if (FMode == Mode::Capture)
      FCaptured = Text;
    else
      FOut << Text << '\n';
  }
  const std::string& Captured() const { return FCaptured; }

 private:
  std::ostream& FOut;
  Mode FMode;
  std::string FCaptured;
};

// A value's data as diff shows it: as a REGEDIT4 line would, whatever the
// data (never refused for display), in the ANSI code page.
std::string DiffData(const RegValue& Value);

class Commands {
 public:
  // Every command reads and writes the registry in View, which the command
  // line gave when ViewGiven (--registry-view) and is the default otherwise;
  // a registry file's paths say their own view (see RegImport).
  Commands(std::ostream& Out, std::ostream& Err, RegistryView View, bool ViewGiven = false)
      : FOut(Out), FErr(Err), FView(View), FViewGiven(ViewGiven), FNotices(Out) {}

  // The network configuration file (commands.cpp).
  int Tree(const Arguments& A);
  int Check(const Arguments& A);
  int Diff(const Arguments& A);
  int Apply(const ApplyRequest& R);

  // The registry itself (reg_commands.cpp).
  int RegQuery(const Arguments& A);
  int RegExport(const Arguments& A);
  int RegImport(const Arguments& A);

  // The undo history (undo_commands.cpp).
  int UndoList(const Arguments& A);
  int UndoDiff(const Arguments& A);
  int UndoApply(const Arguments& A);

  // Runs in `apply` after the plan (and the undo and backup made from it)
  // and before the update: a test changes the file there, as another program may.
  std::function<void()> AfterPlan;

 private:
  // What one apply found and did, for its report and its log line.
  struct ApplyRun {
    std::shared_ptr<changes::UpdatePlan> Plan;  // the dry run's; null when none was made
    std::optional<changes::UndoEntry> Undo;     // the undo written first, and the record of the run
    std::optional<std::string> Sha256;          // of the file read, for the log and the event
    std::optional<std::string> Failure;         // what stopped or failed
    std::optional<std::string> EngineResult;    // the engine test's message, when it ran
    std::string Result;                         // the outcome in the system's words
    bool Updated = false;
  };
  // What `apply --backup FILE` writes: a copy of the undo, where the
  // administrator asks, before the update; nothing without --backup.
  class BackupCopy {
   public:
    explicit BackupCopy(std::optional<std::string> Target) : FTarget(std::move(Target)) {}
    // Writes UndoFile as Run's output (WriteOutput's rules) and, when it is
    // version 5.00, the line saying what REGEDIT4 could not hold (Unfit).
    void Write(Commands& Run, const std::string& UndoFile, const std::string& Unfit,
               const std::vector<std::string>& Needed) const;

   private:
    std::optional<std::string> FTarget;
  };
  // The steps of apply, in their order.
  changes::NetworkFile ReadForApply(const ApplyRequest& R, ApplyRun& Run);
  void TakeUndo(const ApplyRequest& R, const changes::NetworkFile& Network, const SetupServices& Services,
                const std::vector<std::string>& Needed, ApplyRun& Run);
  void Update(const ApplyRequest& R, const SetupServices& Services, const PrintingNotices& Notices, ApplyRun& Run);

  // reg import's own work: fills in Event, and records it once imported.
  int ImportRegFile(audit::Record& Event);
  // Writes a run's event to the system's log; one that cannot be written is
  // said on Err and changes nothing else.
  void RecordEvent(const audit::Record& Event);

  // A registry file's changes as diff shows them (undo_commands.cpp).
  void ShowRegFilePlan(const changes::RegFilePlan& Plan);

  // Shown names a key as the output shows it.
  void QueryKey(RegistryAccess& Registry, const std::string& Path, bool Recursive,
                const std::function<std::string(const std::string&)>& Shown);
  // "-" is standard output; any other name is written whole and durably,
  // unless it is one of the files in Needed, which the command reads.
  void WriteOutput(const std::string& Path, const std::string& Bytes, const std::vector<std::string>& Needed);

  std::ostream& FOut;
  std::ostream& FErr;
  RegistryView FView;
  bool FViewGiven;
  PrintingNotices FNotices;
};

}  // namespace cli
