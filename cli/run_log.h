// The record `apply --log FILE` keeps: one JSON line for each run, whatever
// its outcome, added to the end of the file and never rewritten.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_io.h"

namespace changes {
struct UpdatePlan;  // dry_run_writer.h
}

namespace cli {

class RunLog {
 public:
  // The log at Path, opened (made when missing) before the run writes
  // anything, so that a log that can never be written stops the run first:
  // one of Others (the files the run reads or writes), a name that is not a
  // regular file or may not be added to, a missing folder (OpenForAppending).
  RunLog(std::string Path, const std::vector<std::string>& Others);

  // What one run found and did, as its line records it.
  struct Run {
    std::string File;
    std::optional<std::string> Sha256;   // of the file's bytes as applied; none when it could not be read
    std::optional<std::string> Failure;  // what stopped or failed
    std::string Result;                  // the outcome in the system's words
    const changes::UpdatePlan* Plan = nullptr;
    std::optional<std::string> Backup;
    std::optional<std::string> Undo;  // the undo history's entry that takes the run back
  };

  // Adds Run's line whole, under the lock every appender of the log takes;
  // raises "cannot write PATH: ..." when it cannot, the log left as it was.
  void Record(const Run& R);

 private:
  std::string FPath;
  std::vector<std::string> FNamed;  // the files a message may name as given: the log and the run's others
  std::unique_ptr<host::AppendFile> FFile;
};

}  // namespace cli
