// The JSON objects ombrine-cli prints (--json, apply --log), made with the
// JSON library: every text reaches it as UTF-8 through JsonText or PathText.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "changes/dry_run_writer.h"

namespace cli {

// An object whose fields keep the order they were added in.
using Json = nlohmann::ordered_json;

// ANSI text (the network file's text, the system's and our messages) as
// UTF-8: the one place where such text reaches the JSON library. Registry
// names and data are UTF-8 already (the registry access's) and pass as they
// are.
std::string JsonText(const std::string& Ansi);

// A message as UTF-8 (a failure's, the result of a run): ANSI text like any
// other, except the names of the files in Files, which reached it as the
// command line gave them (UTF-8) and are kept as they are wherever they
// appear in it.
std::string MessageText(const std::string& Message, const std::vector<std::string>& Files);

// A file name as the command line gave it: already UTF-8 (ProgramArguments),
// so it passes as it is; off Windows a name's byte that is not UTF-8 becomes
// U+FFFD when the object is written.
std::string PathText(const std::string& Path);

// One line: the object and a line feed.
std::string JsonLine(const Json& Object);

// What `apply --json` reports, on every outcome.
struct ApplySummary {
  std::string File;
  std::optional<std::string> Failure;         // the failure's message; none on success
  std::string Result;                         // the system's text of the outcome
  const changes::UpdatePlan* Plan = nullptr;  // the dry run's; null when it stopped before one
  std::optional<std::string> Backup;
  std::optional<std::string> Undo;        // the id of the undo written first; none when none was
  std::optional<std::string> EngineTest;  // the engine test's message, when it ran
  double Seconds = 0;
  std::vector<std::string> Files;  // the files the run was given, which its messages name as given
};

// The summary object. Without a plan the counts are null, unknown rather
// than zero.
Json SummaryJson(const ApplySummary& Summary);

// keys_created and values of a plan (null without one), as apply and diff
// report them.
void AddPlanCounts(Json& Object, const changes::UpdatePlan* Plan);

// A message field that may be absent: null then; MessageText otherwise.
Json OptionalMessage(const std::optional<std::string>& Text, const std::vector<std::string>& Files);

}  // namespace cli
