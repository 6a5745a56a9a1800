// The JSON ombrine-cli prints: `apply --json`'s summary object.
#pragma once

#include <optional>
#include <string>

#include "dry_run_writer.h"

namespace cli {

// A JSON string for bytes: valid UTF-8 passes, other bytes become the code
// point of the same number (as a Latin-1 reading would give).
std::string JsonString(const std::string& Text);

// What `apply --json` reports, on every outcome.
struct ApplySummary {
  std::string File;
  std::optional<std::string> Failure;  // the failure's message; none on success
  std::string Result;                  // the system's text of the outcome
  const UpdatePlan* Plan = nullptr;    // the dry run's; null when it stopped before one
  std::optional<std::string> Backup;
  std::optional<std::string> EngineTest;  // the engine test's message, when it ran
  double Seconds = 0;
};

// One line: the object and a line feed. Without a plan the counts are null,
// unknown rather than zero.
std::string SummaryJson(const ApplySummary& Summary);

}  // namespace cli
