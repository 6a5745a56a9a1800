// Writing a file whole or not at all, for every writer (the working copy,
// backups, exports): the one policy, portable, over a few system calls that
// each system implements (file_ops_posix.cpp, file_ops_win.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// Path's folder: everything up to and including the last of Separators;
// empty when there is none.
std::string DirectoryOf(const std::string& Path, const char* Separators);

// What stands at a name, looked at without following a link. Refused is a
// regular file this process will not replace (run as root off Windows: a file
// whose owner is neither root nor the owner of its folder).
struct FileLook {
  enum class Kind { Missing, Regular, Other, Refused };
  Kind What = Kind::Missing;
  bool IsFolder = false;    // for Other
  std::string Description;  // for Other, what it is: "a folder", "a FIFO (named pipe)", ...;
                            // for Refused, why, as a clause: "it belongs to user 1000, ..."
};

// The system calls under the policy, each answering like the call it stands
// for: false, with the system's error in LastError(). One new file is open
// at a time.
class FileWriteSystem {
 public:
  virtual ~FileWriteSystem() = default;
  // The characters that end a folder's name in a path.
  virtual const char* Separators() const = 0;
  virtual bool Look(const std::string& Path, FileLook& Found) = 0;
  // Creates Name, which must not exist yet, and opens it for writing; an
  // existing Name fails with NameTaken().
  virtual bool CreateNew(const std::string& Name) = 0;
  virtual bool Write(const char* Data, size_t Size) = 0;
  // Forces what was written to disk, gives the new file its attributes and
  // closes it. Replacing names the file it is about to replace (its mode and
  // owner are kept where the system has them), or is null for a new name.
  virtual bool Finish(const std::string* Replacing) = 0;
  // Moves From over To in one step, forced to disk; with NoReplace an
  // existing To is kept and the move fails with NameTaken().
  virtual bool Move(const std::string& From, const std::string& To, bool NoReplace) = 0;
  // Closes the new file if it is open and removes Name; never fails.
  virtual void Discard(const std::string& Name) = 0;
  virtual int LastError() const = 0;
  virtual int NameTaken() const = 0;
  // True when Error says that the target is open elsewhere for the moment
  // (on Windows a file another process has open, even only to look at it,
  // cannot be replaced until it is closed): the move is tried again.
  virtual bool InUse(int /*Error*/) const { return false; }
};

// This system's calls. Off Windows a new file gets 0666 less the umask, and
// a replacing one the mode (and, run as root, the owner) of the file it
// replaces; run as root, a file of a user who owns neither it nor its folder
// is Refused, since the replaced file would stay theirs to rewrite.
std::unique_ptr<FileWriteSystem> NewFileWriteSystem();

struct FileWriteResult {
  enum class Outcome { Written, Exists, NotRegular, Failed };
  Outcome What = Outcome::Failed;
  FileLook Found;  // NotRegular: what stands at the target
  int Error = 0;   // Failed: the system's error
};

// Writes Target through a new file beside it (a short name of its own, so a
// target name near the system's limit is no obstacle), which Content fills
// through System; then looks at Target again right before the move, since
// something may have taken the name meanwhile, and moves the new file over
// it in one step; a move refused because Target is in use elsewhere is tried
// again for up to about two seconds (one refused for good, such as a
// read-only file, fails at once). Only a regular file or nothing may be at
// Target, before and right before the move; NotRegular says what is there
// instead (a Refused regular file too, with its reason). With
// FailIfExists an existing Target is kept (Exists). Content returns 0, or
// the system's error that stopped it. On every failure Target is left as it
// was and the new file is removed.
FileWriteResult WriteReplacing(FileWriteSystem& System, const std::string& Target, bool FailIfExists,
                               const std::function<int(FileWriteSystem&)>& Content);
