/*
 * Turns one run into an ordered JSON object and appends it as a single line to the file the
 * constructor has already checked and opened.
 */
#include "run_log.h"

#include "changes/dry_run_writer.h"
#include "json.h"
#include "platform/system_info.h"

namespace cli {

RunLog::RunLog(std::string Path, const std::vector<std::string>& Others) : FPath(std::move(Path)), FNamed(Others) {
  // Path was moved into FPath, so only FPath still holds the name here.
  host::RefuseOverwriting(FPath, Others);
  FNamed.push_back(FPath);
  FFile = host::OpenForAppending(FPath);
}

void RunLog::Record(const Run& R) {
  Json Line;
  Line["time"] = host::UtcTimestamp();
  Line["machine"] = host::MachineName();
  Line["user"] = host::UserName();
  Line["file"] = PathText(R.File);
  Line["sha256"] = R.Sha256 ? Json(*R.Sha256) : Json(nullptr);
  Line["success"] = !R.Failure;
  // A copy, so that this run's file and backup names do not pile up in FNamed across calls.
  std::vector<std::string> Named = FNamed;
  Named.push_back(R.File);
  if (R.Backup) Named.push_back(*R.Backup);
  Line["result"] = MessageText(R.Result, Named);
  Line["error"] = OptionalMessage(R.Failure, Named);
  Line["keys_created"] = R.Plan ? Json(R.Plan->CreatedKeys.size()) : Json(nullptr);
  // Without a plan the field stays present as null, meaning unknown, not zero.
  Line["values"] = nullptr;
  if (R.Plan)
    Line["values"] = {{"new", R.Plan->CountNew()}, {"changed", R.Plan->CountChanged()}, {"same", R.Plan->CountSame()}};
  Line["backup"] = R.Backup ? Json(PathText(*R.Backup)) : Json(nullptr);
  Line["undo"] = R.Undo ? Json(*R.Undo) : Json(nullptr);
  FFile->Append(JsonLine(Line));
}

}  // namespace cli
