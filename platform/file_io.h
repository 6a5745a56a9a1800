// The files ombrine-cli reads and writes, and its standard streams, through
// the platform (file_io_posix.cpp, file_io_win.cpp; the write policy's use,
// file_io.cpp, is portable). File names are UTF-8
// (UTF-16 at the Windows calls); contents are bytes, passed on unchanged.
// Every failure raises Exception "cannot read PATH: <cause>" or "cannot write
// PATH: <cause>", the cause in the system's words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host {

// Raises unless Path is a regular file this process may open for reading: a
// folder, a device, a pipe or a socket is "not a regular file" (and is never
// read from, so a pipe does not block).
void RequireRegularFile(const std::string& Path);

// The whole of the regular file Path. More than MaxBytes (a file that keeps
// growing too) raises "cannot read PATH: it is larger than N MiB (M bytes),
// the most <What> may hold" instead of filling the memory.
std::string ReadWholeFile(const std::string& Path, size_t MaxBytes, const std::string& What);

// Whether the names A and B stand for one file, as the system tells files
// apart: two names of existing files by the files' identity (a link, a hard
// link, "./x"); a name of nothing yet by its folder's identity and its last
// part, compared as the system compares names (byte for byte off Windows; on
// Windows after the system's own tidying of a name, "Z:/x", ".\x" or "x.",
// and regardless of case), so two names that would make one file count as one.
bool SameFile(const std::string& A, const std::string& B);

// Raises "will not write TARGET: it is PATH, which this command reads" when
// Target is one of the files in Needed (SameFile), also when neither exists
// yet.
void RefuseOverwriting(const std::string& Target, const std::vector<std::string>& Needed);

// The system's side of SameFile. A file's identity: its volume and its
// number there.
struct FileIdentity {
  uint64_t Volume = 0;
  uint64_t High = 0;
  uint64_t Low = 0;
  bool operator==(const FileIdentity&) const = default;
};
// What Path opens (a link followed), or nullopt when it opens nothing.
std::optional<FileIdentity> IdentityOf(const std::string& Path);
// Path as the system takes it: on Windows its full name (GetFullPathNameW);
// elsewhere Path itself.
std::string SystemName(const std::string& Path);
// The characters that end a folder's name in SystemName's result.
const char* FolderSeparators();
// Whether A and B, each the last part of a name, name one entry of a folder.
bool SameEntryName(const std::string& A, const std::string& B);

// Writes Path whole or not at all: a new file beside it, forced to disk, then
// moved over it in one step, forced to disk as well. Only a regular file or
// nothing may be at Path, before and right before the move: anything else (a
// link, a folder, a device, a pipe, a socket; on Windows a reparse point)
// raises "will not write PATH: it is <what>, not a regular file; nothing was
// written", and the temporary file is removed on every failure. A replaced
// file keeps its mode (and, run as root, its owner); a new one gets 0666
// less the umask. The policy is every writer's (file_write.h).
void WriteFileDurably(const std::string& Path, const std::string& Bytes);

// A file that runs add lines to and never rewrite (apply's log). Each Append
// adds its text whole at the end, in append mode (O_APPEND; on Windows a
// handle with FILE_APPEND_DATA and no FILE_WRITE_DATA), under a lock on the
// file that every appender takes: a last line that lacks its line feed (cut
// short) gets one first, and a write that fails is taken back, so the file is
// as it was. The lock is waited for up to AppendLockTimeoutText, then the
// append raises "cannot write PATH: ..." as any failure does.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  virtual void Append(const std::string& Text) = 0;
};

inline constexpr int AppendLockTimeoutMs = 5000;
inline constexpr const char* AppendLockTimeoutText = "5 seconds";

// Opens Path to append to, making it (0666 less the umask) when missing, and
// keeps it open, so a name that can never be appended to fails before the
// caller does anything else: a link, a folder, a device, a pipe or a socket
// raise "will not write PATH: it is <what>, not a regular file; nothing was
// written"; a file with more than one name (a line would change them all)
// and, run as root, another user's file (ForeignOwner) "will not write PATH:
// <why>; nothing was written"; a name that cannot be opened (its folder is
// missing, no right) "cannot write PATH: <cause>".
std::unique_ptr<AppendFile> OpenForAppending(const std::string& Path);

// The system calls under AppendFile (file_io.cpp holds the policy), each
// answering as the call it stands for: false, with the error in LastError().
class FileAppendSystem {
 public:
  virtual ~FileAppendSystem() = default;
  // Takes the lock when it is free; Taken says whether it was.
  virtual bool TryLock(bool& Taken) = 0;
  virtual void Unlock() = 0;
  virtual bool Size(uint64_t& Bytes) = 0;
  virtual bool ByteAt(uint64_t Offset, char& Byte) = 0;
  // Adds Data at the end of the file.
  virtual bool Append(const char* Data, size_t Size) = 0;
  virtual bool Flush() = 0;
  // Cuts the file back to Bytes.
  virtual bool CutBack(uint64_t Bytes) = 0;
  virtual int LastError() const = 0;
};

// Opens Path for the append policy as OpenForAppending says; nullptr with
// Refusal (the clause after "will not write PATH: ") or with Error (the
// system's error) when it will not or cannot.
std::unique_ptr<FileAppendSystem> OpenAppendSystem(const std::string& Path, std::string& Refusal, int& Error);

// The system's text for an error code of the file calls (errno off Windows,
// the last error on Windows).
std::string SystemError(int Code);

// Standard output and error pass bytes unchanged: a Windows program would
// otherwise turn each line feed into CR LF (a registry file written to "-"
// would change on the way).
void UseBinaryStandardStreams();

// The program's arguments, the program name left out, as UTF-8.
std::vector<std::string> ProgramArguments(int Argc, char** Argv);

// A key named on the command line as the registry access takes it (UTF-8):
// on Windows the arguments are UTF-8 already; elsewhere they are ANSI bytes,
// as the store's names are.
std::string RegistryText(const std::string& Argument);

}  // namespace host
