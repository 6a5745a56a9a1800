// The folder the undo history lives in, and the few file calls the history
// makes there beyond writing and reading whole files (undo_folder_posix.cpp,
// undo_folder_win.cpp). The history's own rules are portable
// (changes/undo_history.h). Names are UTF-8.
#pragma once

#include <string>
#include <vector>

namespace host {

// Where the history lives: on Windows %ProgramData%\Ombrine\Undo (the
// system's folder for programs' data, asked of the system, never of the
// environment); elsewhere beside the registry store, named after it
// (registry.db.undo), so two stores in one folder keep two histories.
std::string UndoFolderPath();

// Makes the folder at Path when it is missing and Make is true, then makes
// sure that only those who may update the registry can read it or put
// anything in it: on Windows a folder owned by SYSTEM, Administrators or
// this user, whose access list grants no one else (made with a protected
// list granting SYSTEM and Administrators alone, the folder above it too);
// elsewhere a folder owned by a user who may write the store,
// granting no more than the store grants its writers. A link, a file or
// anything else at Path, a folder with another owner or a wider access, and
// one this user may not write into (when Make is true), are refused: raises
// Exception "undo history PATH: <reason>", nothing made or written. Returns
// false when Path is missing and Make is false.
bool TrustUndoFolder(const std::string& Path, bool Make);

// The names of the regular files directly in Folder.
std::vector<std::string> FileNamesIn(const std::string& Folder);

// Removes the file at Path, never following a link; false when it could not.
bool RemoveFile(const std::string& Path);

}  // namespace host
