// The undo history: for each of the last updates of the registry, the
// registry file that puts back what it changed and the record of it, in a
// folder that only those who may update the registry can use
// (platform/undo_folder.h). Every update writes its undo here first, under
// the update lock, so the history holds what the registry was before it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace changes {

// How many undos the history keeps; the oldest goes only once a new one is
// on disk whole.
inline constexpr size_t UndoHistorySize = 50;

// What an update changed, or would: the counts a record and a summary give.
struct ChangeCounts {
  size_t KeysCreated = 0;
  size_t KeysDeleted = 0;
  size_t New = 0;
  size_t Changed = 0;
  size_t Same = 0;
  size_t Deleted = 0;  // values
};

// An entry's record. Texts are UTF-8.
struct UndoRecord {
  std::string Id;       // the entry's name: the UTC time it was taken, to the microsecond, 20260115-101203.123456
  std::string Time;     // the same time in ISO 8601, 2026-01-15T10:12:03Z
  std::string Machine;  // as the system names them
  std::string User;
  std::string File;      // what the update applied: a network file, or for an undo restored, its registry file
  std::string Sha256;    // of the bytes applied
  std::string View;      // the registry's view: "32-bit" or "64-bit"; empty where the registry has none
  std::string Restores;  // for the undo of an undo restored: the id restored; empty otherwise
  // The ANSI code page the registry file was written in (0: not recorded).
  // A REGEDIT4 file holds ANSI text, which reads as other characters in
  // another code page.
  unsigned CodePage = 0;
  ChangeCounts Counts;
  // The update's outcome: none while it runs (or when it never ended, as a
  // process that was killed), then whether it succeeded and its text.
  std::optional<bool> Success;
  std::string Result;
};

// The record as its file holds it: one JSON object and a line feed, with
// the fields id, time, machine, user, file, sha256, view (null where the
// registry has none), restores (null for an update of a network file),
// code_page,
// keys_created, keys_deleted, values (new, changed, same, deleted), success
// and result (both null while the outcome is unknown).
std::string RecordText(const UndoRecord& Record);

class UndoHistory {
 public:
  // The history in Folder, which TrustUndoFolder has accepted.
  explicit UndoHistory(std::string Folder);

  // Writes an undo: RegFile under a new id (sortable by time, unique across
  // processes, and later than every id in the history, so the names keep
  // the order the undos were written in even when the clock was set back),
  // then Record (given that id, its time and this system's ANSI code page),
  // each forced to disk; then
  // drops the oldest entries beyond UndoHistorySize (never the new one). The
  // caller holds the registry's update unit, as every update does. Raises
  // Exception "cannot write an undo into the undo history FOLDER: <cause>"
  // with nothing of the entry left. Returns the record as written.
  UndoRecord Add(const std::string& RegFile, UndoRecord Record);
  // Rewrites the record of Record.Id, with its outcome.
  void Finish(const UndoRecord& Record) const;

  // Every entry, newest first; one whose record cannot be read is left out.
  std::vector<UndoRecord> List() const;
  // The record and the registry file of Id; raises Exception "no undo ID in
  // the undo history FOLDER" when there is none. RegFile also raises for a
  // REGEDIT4 file with text beyond ASCII that was written in another ANSI
  // code page than this system's: read here, its names and data would be
  // other characters than the registry held.
  UndoRecord Record(const std::string& Id) const;
  std::string RegFile(const std::string& Id) const;
  // Where the registry file of Id is (or would be).
  std::string RegFilePath(const std::string& Id) const { return PathOf(Id, ".reg"); }
  // The newest entry's id; raises Exception when the history is empty.
  std::string Last() const;

  const std::string& Folder() const { return FFolder; }

 private:
  std::string PathOf(const std::string& Id, const char* Extension) const;
  std::vector<std::string> Ids() const;  // oldest first; the entries with a record
  void DropOldest(const std::string& Newest) const;

  std::string FFolder;
};

}  // namespace changes
